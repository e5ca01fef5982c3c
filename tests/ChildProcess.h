// Runs a program as a child process in a chosen folder and collects what it
// prints on each channel.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct ChildResult {
    int exitCode = -1; // the negated signal number when the child was killed
    std::string out;
    std::string err;
};

// `inChild` runs in the child after the output is redirected, just before
// exec: the place for limits that must not touch the test itself.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::function<void()>& inChild = {});

// Standard error through a pipe instead of a file, for a child under a
// file-size limit (a full disk, as far as it can tell), which would cut a
// file short: its messages come whole. Call InChild() in RunChild's
// `inChild`, and Text() once the child has ended. Holds a few KiB at most.
class ErrorPipe {
  public:
    ErrorPipe();
    ~ErrorPipe();
    ErrorPipe(const ErrorPipe&) = delete;
    ErrorPipe& operator=(const ErrorPipe&) = delete;

    bool Open() const { return fds_[0] >= 0; }
    void InChild() const;
    std::string Text();

  private:
    int fds_[2] = {-1, -1};
};

// A child started and left running, its output thrown away, for a test that
// stops it from outside; killed and reaped when dropped.
class RunningChild {
  public:
    RunningChild(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& cwd);
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    bool Started() const { return pid_ > 0; }
    int Pid() const { return pid_; }
    void Signal(int signal) const;
    // Whether it has ended, leaving it to Wait() to collect.
    bool Ended() const;
    // Waits for its end: the exit code, or the negated signal that killed it;
    // what it wrote on standard error is in `err`.
    ChildResult Wait();

  private:
    int pid_ = -1;
    std::FILE* err_ = nullptr;
};

// The id of a process that has ended: a name no live process holds.
pid_t EndedProcess();

// The arguments that run `program` with `args` under strace(1), with the
// fault `inject` (strace's -e inject= text) at each of its renames: a commit
// held still or cut at a known step. The status is the program's own; when
// a signal kills it, strace ends by the same signal.
std::vector<std::string> TracedRenames(const std::string& inject, const std::string& program,
                                       const std::vector<std::string>& args);
inline constexpr const char* Strace = "/usr/bin/strace";
// Whether strace is there and may trace here (a container may forbid it).
bool CanTrace();

#ifdef TOLVANE_EXTRACT
// tolvane-extract, the program of the command-line tests, run in `cwd`.
inline ChildResult RunTool(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const std::function<void()>& inChild = {}) {
    return RunChild(TOLVANE_EXTRACT, args, cwd, inChild);
}
#endif
