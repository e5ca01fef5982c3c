#include "StopSignals.h"

#include "Console.h"
#include "SectionFile.h"

#include <algorithm>
#include <csignal>
#include <cstddef>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Made before any handler is installed and never changed after, so the
// handler may read it. A program name longer than this is cut; the line
// always ends as it should.
constexpr std::string_view Ending = ": interrupted\n";
char Line[128];
std::size_t LineLength = 0;

void MakeLine(std::string_view program) {
    const std::size_t kept = std::min(program.size(), sizeof Line - Ending.size());
    std::copy_n(program.data(), kept, Line);
    std::copy_n(Ending.data(), Ending.size(), Line + kept);
    LineLength = kept + Ending.size();
}

// Only async-signal-safe calls here. While a run is writing, the handler
// just records the signal: the run sees it at its next block, removes its
// temporary files on the way out, and main() ends with the line and the
// status. With no run writing there is nothing to remove, so the handler
// ends the process itself.
extern "C" void OnStopSignal(int signal) {
    if (run_stop::Request(signal)) {
        return;
    }
#ifdef _WIN32
    (void)_write(2, Line, static_cast<unsigned>(LineLength));
    // Windows calls this on a thread of its own, not inside another call:
    // the console's text may still be shown before the end.
    vcl::FinishConsoleText();
#else
    // Nothing is left to do when even this line cannot be written.
    const ssize_t written = write(STDERR_FILENO, Line, LineLength);
    (void)written;
#endif
    _exit(128 + signal);
}

} // namespace

std::string_view StoppedLine() {
    return {Line, LineLength};
}

#ifdef _WIN32
void InstallStopHandlers(std::string_view program) {
    MakeLine(program);
    // The C runtime calls the SIGINT handler on a thread of its own for
    // Ctrl+C; the recorded signal is an atomic, so that is safe too.
    (void)std::signal(SIGINT, OnStopSignal);
    (void)std::signal(SIGTERM, OnStopSignal);
}
#else
void InstallStopHandlers(std::string_view program) {
    MakeLine(program);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        (void)sigaddset(&action.sa_mask, signal);
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
            continue;
        }
        (void)sigaction(signal, &action, nullptr);
    }
    // A file-size limit then fails the write with EFBIG, and the run says so.
    (void)std::signal(SIGXFSZ, SIG_IGN);
}
#endif
