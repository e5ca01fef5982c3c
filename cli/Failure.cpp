#include "Failure.h"

#include "SysUtils.h"

#include <cstdio>

std::string ReasonLine(int error) {
    if (error == 0) {
        return {};
    }
    return "  reason: " + vcl::ErrorText(error);
}

int PrintFailure(const std::string& message, int error) {
    // One write, so that the two lines stay together beside other output.
    std::string text = message;
    text.push_back('\n');
    if (const std::string reason = ReasonLine(error); !reason.empty()) {
        text.append(reason);
        text.push_back('\n');
    }
    (void)std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
}
