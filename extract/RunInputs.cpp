#include "RunInputs.h"

#include <optional>

void RunInputs::Add(const std::string& path, std::string_view what) {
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
