/*
 * Starts programs with fork and execv and turns their end into an exit code plus the text they
 * wrote. RunChild blocks: it points both channels at temporary files, waits, then reads them back.
 * RunningChild returns at once and keeps the child's id in `pid_`, which is above zero only while
 * a child is still to be collected; Signal, Ended and Wait all depend on that. The strace helpers
 * only build arguments or probe, and leave the running to RunChild or the caller.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child wrote through a duplicate of this descriptor and so moved the shared file position to
// the end; without the rewind nothing would be read. Closes the file, so call it once per file.
std::string Drain(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, n);
    }
    std::fclose(file);
    return text;
}

} // namespace

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd, const std::function<void()>& inChild) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, which must be complete before the loop and
    // stay unchanged until execv.
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Files rather than pipes let the child write any amount while the parent only waits; a full
    // pipe would block both.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out == nullptr || err == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    // Unflushed test output would otherwise be copied into the child.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // In the child, failures leave by _exit, so the parent's copied exit handlers and stdio
        // buffers are not run a second time. 126 means the set-up failed, 127 that execv did.
        if (chdir(cwd.c_str()) != 0 || dup2(fileno(out), STDOUT_FILENO) < 0 ||
            dup2(fileno(err), STDERR_FILENO) < 0) {
            _exit(126);
        }
        if (inChild) {
            inChild();
        }
        // execv does not search PATH, and a relative program path is resolved after the chdir, so
        // against `cwd`.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    ChildResult result;
    // An exit with 3 gives 3; a death by SIGKILL gives -9.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.out = Drain(out);
    result.err = Drain(err);
    return result;
}

ErrorPipe::ErrorPipe() {
    if (pipe(fds_) != 0) {
        fds_[0] = fds_[1] = -1;
    }
}

ErrorPipe::~ErrorPipe() {
    for (int& fd : fds_) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// After dup2 standard error is itself a write end, so both original descriptors can go.
void ErrorPipe::InChild() const {
    if (dup2(fds_[1], STDERR_FILENO) < 0) {
        _exit(126);
    }
    close(fds_[0]);
    close(fds_[1]);
}

std::string ErrorPipe::Text() {
    // The parent's own write end must be closed first: while it is open, read would wait for more
    // instead of reporting the end.
    if (fds_[1] >= 0) {
        close(fds_[1]);
        fds_[1] = -1;
    }
    std::string text;
    char chunk[4096];
    ssize_t n;
    while (fds_[0] >= 0 &&
           ((n = read(fds_[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))) {
        if (n > 0) {
            text.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return text;
}

// If the temporary file or the fork fails, `pid_` stays at or returns to -1 and Started() is
// false; nothing is thrown.
RunningChild::RunningChild(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    err_ = std::tmpfile();
    if (err_ == nullptr) {
        return;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (chdir(cwd.c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0 ||
            dup2(fileno(err_), STDERR_FILENO) < 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
}

// Wait after the kill reaps the child, so no zombie outlives the object. It also reads `err_`, so
// the file is closed last.
RunningChild::~RunningChild() {
    if (pid_ > 0) {
        Signal(SIGKILL);
        (void)Wait();
    }
    if (err_ != nullptr) {
        std::fclose(err_);
    }
}

void RunningChild::Signal(int signal) const {
    if (pid_ > 0) {
        (void)kill(pid_, signal);
    }
}

bool RunningChild::Ended() const {
    if (pid_ <= 0) {
        return true;
    }
    // WNOWAIT leaves the status for Wait() to collect. With WNOHANG a child still running also
    // gives 0, but then `si_pid` stays 0 and the comparison fails.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

ChildResult RunningChild::Wait() {
    ChildResult result;
    if (pid_ <= 0) {
        return result;
    }
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return result;
        }
    }
    // Once reaped, the id may be given to another process; clearing it keeps a later Signal from
    // hitting that one. A second Wait returns the default result.
    pid_ = -1;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::rewind(err_);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, err_)) > 0) {
        result.err.append(chunk, n);
    }
    return result;
}

std::vector<std::string> TracedRenames(const std::string& inject, const std::string& program,
                                       const std::vector<std::string>& args) {
    // LeakSanitizer cannot work in a traced process and ends it: a
    // sanitizer build runs the program without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = "ASAN_OPTIONS=";
    // Options already set are kept in front: `a=1` becomes `a=1:detect_leaks=0`.
    if (asan != nullptr && *asan != '\0') {
        options.append(asan).push_back(':');
    }
    options += "detect_leaks=0";
    std::vector<std::string> all{
        "-f",    "-qq", "-o",           "/dev/null", "-E",
        options, "-e",  "trace=rename", "-e",        "inject=rename:" + inject,
        program};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    // Until it is waited for, an ended child is a zombie that still holds its id.
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// The file being executable does not prove that tracing is allowed, so a trivial program is traced
// as a trial.
bool CanTrace() {
    return access(Strace, X_OK) == 0 &&
           RunChild(Strace, {"-qq", "-o", "/dev/null", "/bin/true"}, "/").exitCode == 0;
}
