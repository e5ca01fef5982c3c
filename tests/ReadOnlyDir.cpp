/*
 * The constructor takes write permission from its temporary folder, tries to create a file there,
 * and turns to the immutable flag only if that still works. A second try decides whether the
 * folder is usable.
 */
#include "ReadOnlyDir.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Asked by doing, as the code under test asks.
bool TakesAFile(const std::filesystem::path& dir) {
    const std::string probe = (dir / "check").string();
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

} // namespace

ReadOnlyDir::ReadOnlyDir() {
    if (chmod(dir_.Path().c_str(), 0555) != 0) {
        return;
    }
    if (TakesAFile(dir_.Path())) {
        SetImmutable(true);
    }
    usable_ = !TakesAFile(dir_.Path());
}

// The flag must go first: an immutable folder refuses both the chmod and its own removal, which
// follows when dir_ is destroyed after this body.
ReadOnlyDir::~ReadOnlyDir() {
    if (immutable_) {
        SetImmutable(false);
    }
    chmod(dir_.Path().c_str(), 0755);
}

void ReadOnlyDir::SetImmutable(bool on) {
    const int fd = open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0) {
            immutable_ = on;
        }
    }
    close(fd);
}
