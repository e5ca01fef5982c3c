// A folder that takes no new file, for root too: CI runs as root, whom
// permission bits do not stop, so the folder is also made immutable where
// that is the only way. Not usable where neither holds (root without the
// right to set the flag, or a file system without it).
#pragma once

#include "Fixtures.h"

#include <filesystem>
#include <string>

class ReadOnlyDir {
  public:
    ReadOnlyDir();
    ~ReadOnlyDir();
    ReadOnlyDir(const ReadOnlyDir&) = delete;
    ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;

    bool Usable() const { return usable_; }
    const std::filesystem::path& Path() const { return dir_.Path(); }
    std::string Dir() const { return dir_.Dir(); }

  private:
    void SetImmutable(bool on);

    TempDir dir_;
    bool immutable_ = false;
    bool usable_ = false;
};
