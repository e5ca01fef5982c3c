#include "StopSignals.h"

#include "SectionFile.h"

#include <csignal>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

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
    (void)_write(2, StoppedLine, sizeof StoppedLine - 1);
#else
    // Nothing is left to do when even this line cannot be written.
    const ssize_t written = write(STDERR_FILENO, StoppedLine, sizeof StoppedLine - 1);
    (void)written;
#endif
    _exit(128 + signal);
}

} // namespace

#ifdef _WIN32
void InstallStopHandlers() {
    // The C runtime calls the SIGINT handler on a thread of its own for
    // Ctrl+C; the recorded signal is an atomic, so that is safe too.
    (void)std::signal(SIGINT, OnStopSignal);
    (void)std::signal(SIGTERM, OnStopSignal);
}
#else
void InstallStopHandlers() {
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
