// A terminal outlives the programs started in it: nothing closes on exit.
#include "Console.h"

namespace vcl {

bool ConsoleClosesOnExit() {
    return false;
}

void UseBinaryMode(std::FILE*) {}

} // namespace vcl
