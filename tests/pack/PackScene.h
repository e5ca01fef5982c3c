// What the tool's process tests share: the packer run as a child, and a
// folder whose every file is remembered, so that a refused run can be shown
// to have touched none.
#pragma once

#include "ChildProcess.h"
#include "Fixtures.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

inline ChildResult RunPack(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    return RunChild(TOLVANE_PACK, args, cwd);
}

inline const std::string ExampleText = "05  12.345 0340 0012\r\nFF   1.500 0001 ABCD\r\n";

// A folder with a base, an old output and edit files.
struct Scene {
    TempDir dir;
    std::string base = dir.File("base.usedcar");
    std::string out = dir.File("out.usedcar");

    explicit Scene(const Bytes& db) {
        WriteFile(base, db);
        WriteFile(out, std::string("old output"));
        std::filesystem::create_directory(dir.Path() / "edits");
    }
    std::string Edit(const std::string& name, const std::string& text) const {
        const std::string path = dir.File("edits/" + name);
        WriteFile(path, text);
        return path;
    }
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& item : std::filesystem::recursive_directory_iterator(dir.Path())) {
            if (item.is_regular_file()) {
                files[item.path().string()] = ReadFile(item.path().string());
            } else {
                files[item.path().string()] = "(folder)";
            }
        }
        return files;
    }
};
