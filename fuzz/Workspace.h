// A scratch folder for one fuzzing process, in memory where the system has
// /dev/shm, removed when the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Owns the folder from construction to destruction: the constructor creates it with its "out"
// subfolder or aborts. Paths from File lie beside "out", not in it, so ClearOut leaves them alone.
class Workspace {
  public:
    Workspace() {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/tolvane-fuzz-XXXXXX";
        // mkdtemp replaces the X's in `pattern` itself, so root_ can be taken from it only
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        root_ = pattern;
        std::filesystem::create_directory(root_ / "out");
    }
    ~Workspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy's destructor would remove the folder the other object still uses.
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::string File(const char* name) const { return (root_ / name).string(); }
    std::filesystem::path OutPath() const { return root_ / "out"; }
    // Ends in a slash because ReferenceOutputFile puts the file name straight after it.
    std::string OutDir() const { return (root_ / "out").string() + "/"; }

    void ClearOut() const {
        std::error_code ignored;
        for (const auto& item : std::filesystem::directory_iterator(OutPath(), ignored)) {
            std::filesystem::remove(item.path(), ignored);
        }
    }

  private:
    std::filesystem::path root_;
};

// Stops the process the way the fuzzer records as a finding.
[[noreturn]] inline void Broken(const char* what) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

// A function, not a macro like assert, so the calls Save makes in its arguments run in every
// build.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        Broken(what);
    }
}

inline void Save(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr, "fuzz input file opens");
    Require(size == 0 || std::fwrite(data, 1, size, file) == size, "fuzz input is written");
    // fclose flushes what is still buffered, so a failed write may show only here.
    Require(std::fclose(file) == 0, "fuzz input is closed");
}
