#include "Folders.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcl {

bool FolderWritable(const std::string& folder) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    base += ".tolvane-probe-" + std::to_string(getpid()) + "-";
    // A probe left by a killed run, or another program's file of that name,
    // must not be taken for the answer: O_EXCL, and another name on EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string probe = base + std::to_string(attempt);
        int fd;
        do {
            fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            (void)close(fd);
            // A probe that cannot be removed again would be left for the
            // user to find; such a folder is no place for the output either.
            return unlink(probe.c_str()) == 0;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool IsSystemProgramFolder(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') {
        folder.remove_suffix(1);
    }
    constexpr std::array<std::string_view, 4> system{"/usr/bin", "/usr/local/bin", "/bin",
                                                     "/usr/games"};
    for (const std::string_view name : system) {
        if (folder == name) {
            return true;
        }
    }
    return false;
}

} // namespace vcl
