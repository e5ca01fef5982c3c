// A loaded file's SHA-256, made on a thread of its own while the run goes
// on: it needs nothing but the bytes, and a run that has other work waits
// for it only when it needs it.
#pragma once

#include "BackgroundTask.h"
#include "Digest.h"

#include <span>
#include <string>

class BackgroundDigest {
  public:
    // `bytes` must outlive the digest; `path` names the file in the message.
    BackgroundDigest(std::span<const std::uint8_t> bytes, std::string path)
        : bytes_(bytes), path_(std::move(path)) {
        task_.Start([this] { Make(); });
    }

    // Waits for the digest; the message when there is none, else empty.
    [[nodiscard]] const std::string& Message() {
        task_.Wait();
        return problem_;
    }
    // The digest's 64 lowercase hexadecimal digits, once Message() is empty.
    const std::string& Text() {
        task_.Wait();
        return text_;
    }

  private:
    void Make() {
        if (const auto digest = vcl::Sha256(bytes_)) {
            text_ = vcl::DigestText(*digest);
        } else {
            problem_ = path_ + " - the system gives no SHA-256";
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::string path_;
    std::string text_;
    std::string problem_;
    // Last: it goes first, waiting for the digest while the rest is there.
    BackgroundTask task_;
};
