// The floor that scripts/bench-process.sh times the command-line tool against:
// the same output bytes, already made, written through one stdio stream per
// file in 64 KiB blocks. The bytes are mapped rather than read,
// so the floor pays for writing them and for little else.
//
//   process_floor OUTPUT_DIR FILE...    (each FILE written as OUTPUT_DIR/its name)
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The stdio block of the floor as defined, 64 KiB, whatever the tool writes at
// a time (SectionFile::BlockSize).
constexpr std::size_t BlockSize = 64 * 1024;

// Maps `path` whole; empty when it cannot, or when the file is empty.
class Mapped {
  public:
    explicit Mapped(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0) {
            return;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && info.st_size > 0) {
            void* at = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                            MAP_PRIVATE | MAP_POPULATE, fd, 0);
            if (at != MAP_FAILED) {
                data_ = static_cast<const char*>(at);
                size_ = static_cast<std::size_t>(info.st_size);
            }
        }
        opened_ = info.st_size == 0 || data_ != nullptr;
        close(fd);
    }
    ~Mapped() {
        if (data_ != nullptr) {
            munmap(const_cast<char*>(data_), size_);
        }
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;

    bool Opened() const { return opened_; }
    const char* Data() const { return data_; }
    std::size_t Size() const { return size_; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    bool opened_ = false;
};

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteFile(const std::string& path, const Mapped& bytes) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    std::vector<char> buffer(BlockSize);
    bool written = std::setvbuf(out, buffer.data(), _IOFBF, buffer.size()) == 0;
    for (std::size_t at = 0; written && at < bytes.Size(); at += BlockSize) {
        const std::size_t n = std::min(BlockSize, bytes.Size() - at);
        written = std::fwrite(bytes.Data() + at, 1, n, out) == n;
    }
    return std::fclose(out) == 0 && written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: process_floor OUTPUT_DIR FILE...\n");
        return 2;
    }
    const std::string folder = argv[1];
    // All mapped before the first is written, as the tool reads its inputs
    // whole before it writes.
    std::vector<std::unique_ptr<Mapped>> files;
    for (int i = 2; i < argc; ++i) {
        files.push_back(std::make_unique<Mapped>(argv[i]));
        if (!files.back()->Opened()) {
            std::fprintf(stderr, "process_floor: cannot map %s\n", argv[i]);
            return 1;
        }
    }
    for (int i = 2; i < argc; ++i) {
        const std::string path = folder + "/" + BaseName(argv[i]);
        if (!WriteFile(path, *files[static_cast<std::size_t>(i - 2)])) {
            std::fprintf(stderr, "process_floor: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
