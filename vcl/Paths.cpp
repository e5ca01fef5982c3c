/*
 * Cuts and joins path strings without touching the disk; the separators chosen here per platform
 * decide where a path splits and what is appended.
 */
#include "Paths.h"

namespace vcl {

namespace {

#ifdef _WIN32
constexpr char Separator = '\\';
constexpr std::string_view Separators = "\\/";
#else
constexpr char Separator = '/';
constexpr std::string_view Separators = "/";
#endif

} // namespace

bool IsPathSeparator(char c) {
    return Separators.find(c) != std::string_view::npos;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && !IsPathSeparator(path.back())) {
        path.push_back(Separator);
    }
    path.append(name);
    return path;
}

// The result points into the caller's characters and must not outlive them; "a/b/" gives an empty
// name.
std::string_view FileNameOf(std::string_view path) {
    const std::size_t last = path.find_last_of(Separators);
    return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::string_view FolderOf(std::string_view path) {
    const std::size_t last = path.find_last_of(Separators);
    // Keeping the separator leaves the root distinct: "/x" gives "/", not an empty folder.
    return last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
}

std::string AsFolder(std::string folder) {
    // Emptiness is tested first because back() on an empty string is undefined.
    if (!folder.empty() && !IsPathSeparator(folder.back())) {
        folder.push_back(Separator);
    }
    return folder;
}

} // namespace vcl
