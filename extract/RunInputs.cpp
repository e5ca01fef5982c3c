/*
 * Remembers the identity of each input file and compares it with that of a file about to be
 * written. Inputs have to be added before the questions are asked, since with none every answer is
 * empty. ReplacedIn only narrows down the names; Replaced makes the comparison.
 */
#include "RunInputs.h"

#include "Paths.h"

#include <optional>
#include <unordered_set>

void RunInputs::Add(const std::string& path, std::string_view what) {
    // The identity is taken now, so a file put at this path later is not recognised.
    if (const std::optional<vcl::FileId> id = vcl::FileIdentity(path)) {
        inputs_.push_back({path, std::string(what), *id});
    }
}

void RunInputs::AddStandardInput(std::string_view what) {
    if (const std::optional<vcl::FileId> id = vcl::StandardInputIdentity()) {
        inputs_.push_back({"standard input", std::string(what), *id});
    }
}

std::string RunInputs::Replaced(const std::string& output) const {
    if (inputs_.empty()) {
        return {};
    }
    const std::optional<vcl::FileId> id = vcl::FileIdentity(output);
    if (!id) {
        return {};
    }
    for (const Input& input : inputs_) {
        if (input.Id == *id) {
            return output + " would replace the " + input.What + " " + input.Path;
        }
    }
    return {};
}

std::string RunInputs::ReplacedIn(const std::string& folder,
                                  std::span<const std::string> names) const {
    if (inputs_.empty()) {
        return {};
    }
    // Stays unset when the folder exists but cannot be listed, or its listing is not exact; then
    // every name is looked up.
    std::optional<std::unordered_set<std::string>> present;
    if (vcl::FolderNamesExact) {
        if (auto listed = vcl::FolderNames(folder)) {
            present.emplace(listed->begin(), listed->end());
        } else if (!folder.empty() && !vcl::NameExists(folder)) {
            return {}; // no folder, no file in it
        }
    }
    for (const std::string& name : names) {
        if (present && !present->contains(name)) {
            continue;
        }
        std::string replaced = Replaced(vcl::JoinPath(folder, name));
        if (!replaced.empty()) {
            return replaced;
        }
    }
    return {};
}
