// The program's entry: start the toolkit, build the window, run until it closes.
#include "Unit1.h"

int main() {
    const vcl::TApplicationScope scope = vcl::Application->Initialize();
    if (!scope) {
        return 1;
    }
    try {
        vcl::Application->SetIcon(":/tolvane/tolvane.png");
        vcl::Application->CreateForm(Form1);
        vcl::Application->Run();
    } catch (const std::exception& error) {
        vcl::Application->ShowException(error);
    }
    return 0;
}
