// The console that a console program gets of its own when Explorer or a
// shortcut starts it: it closes as the program ends, taking what was printed
// with it before anyone could read it. Only Windows makes such consoles.
#pragma once

#include <cstdio>
#include <string_view>

namespace vcl {

// The decision, from what the system reports: how many processes share the
// console (0 without one) and whether standard input reads from it. A shell
// that started the program shares the console and keeps it open; input that
// is not the console could not answer a prompt.
[[nodiscard]] constexpr bool ConsoleIsOwnAlone(unsigned long attachedProcesses,
                                               bool inputIsConsole) {
    return attachedProcesses == 1 && inputIsConsole;
}

// The decision for the running process; always false off Windows.
[[nodiscard]] bool ConsoleClosesOnExit();

// On a console that closes on exit, prints the prompt on standard error and
// waits for Enter (or the end of input); elsewhere does nothing. The last
// thing the program prints.
void HoldConsoleUntilEnter(const char* prompt);

// Makes `stream` (stdin or stdout) pass bytes as they are: Windows' text
// mode would turn CR LF into LF on input and LF into CR LF on output, and
// stop reading at a Ctrl-Z byte. Nothing to do elsewhere.
void UseBinaryMode(std::FILE* stream);

// Makes standard output and standard error show UTF-8 text as it is on a
// console whatever its code page, through WriteConsoleW; a stream that is
// no console (a file, a pipe) still takes the bytes as written. Called once,
// first thing in main(). Nothing to do elsewhere.
void UseConsoleText();

// Shows everything written so far before the process ends without exit()
// (exit() calls it by itself). Nothing to do elsewhere.
void FinishConsoleText();

// Prints a short text of a window program (its help or version). Where the
// program has a standard output it goes there. A Windows window program has
// none unless started with one redirected: there it goes to the console of
// the program that started it, when that has one, and is shown nowhere
// otherwise. False only when writing failed.
[[nodiscard]] bool PrintFromWindowProgram(std::string_view text);

} // namespace vcl
