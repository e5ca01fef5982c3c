// The main window: the program's whole state and the handlers of its buttons.
#pragma once

#include "Forms.h"
#include "HeldFile.h"

#include <string>

class TForm1 : public vcl::TForm {
  public:
    vcl::TButton Button1; // Source
    vcl::TButton Button2; // Bodylist
    vcl::TLabel Label1;   // what is held and what the last action did
    vcl::TOpenDialog OpenDialog1;
    vcl::TButton Button3; // Colorlist, never enabled
    vcl::TButton Button4; // Extract
    vcl::TFolderDialog FolderDialog1;
    std::string ExeDir; // the program's folder, ending in a separator
    HeldFile SourceData;
    HeldFile BodyText;

    void FormCreate();
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button4Click();
    void Button3Click();

    TForm1();

  private:
    std::string SourceName; // file names of what is held, for the notice
    std::string BodyName;
    std::string SourcePath;   // the held database's full path
    std::string BodyPath;     // the held body list's full path
    std::string ChosenOutput; // asked for once, when the program's folder will not do
};

extern TForm1* Form1;
