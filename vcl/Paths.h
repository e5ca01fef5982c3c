// Folder and file names with the platform's separators: '\' and '/' on
// Windows, '/' elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

[[nodiscard]] bool IsPathSeparator(char c);

// `folder` followed by `name`, with the platform's own separator between them
// unless `folder` is empty or already ends in a separator.
[[nodiscard]] std::string JoinPath(std::string_view folder, std::string_view name);

// What follows the last separator of `path`; all of it when there is none.
[[nodiscard]] std::string_view FileNameOf(std::string_view path);

// `path` up to and with its last separator; empty when there is none.
[[nodiscard]] std::string_view FolderOf(std::string_view path);

// `folder` ending in a separator, as the output folders are kept; an empty
// folder, the current one, stays empty.
[[nodiscard]] std::string AsFolder(std::string folder);

} // namespace vcl
