// Where the output may go: whether a folder takes a new file, and whether it
// is one of the system's own program folders.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

// True when a new file can be made in `folder` (with or without a trailing
// separator) right now: a uniquely named file is created there and removed.
// Permission bits do not say it (an administrator, a read-only mount, a
// folder that is gone), so the system is asked by doing.
[[nodiscard]] bool FolderWritable(const std::string& folder);

// True for a folder where installed programs live and which is no place for
// a user's files, even when this user could write there. Compared as the
// system compares names.
[[nodiscard]] bool IsSystemProgramFolder(std::string_view folder);

} // namespace vcl
