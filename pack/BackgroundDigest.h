// A loaded file's SHA-256, made on a thread of its own while the run goes
// on: it needs nothing but the bytes, and a run that has other work waits
// for it only when it needs it.
#pragma once

#include "Digest.h"

#include <span>
#include <string>
#include <system_error>
#include <thread>

class BackgroundDigest {
  public:
    // `bytes` must outlive the digest; `path` names the file in the message.
    BackgroundDigest(std::span<const std::uint8_t> bytes, std::string path)
        : bytes_(bytes), path_(std::move(path)) {
        try {
            thread_ = std::thread([this] { Make(); });
        } catch (const std::system_error&) {
            Make(); // with no thread to be had, made here
        }
    }
    ~BackgroundDigest() { Wait(); }
    BackgroundDigest(const BackgroundDigest&) = delete;
    BackgroundDigest& operator=(const BackgroundDigest&) = delete;

    // Waits for the digest; the message when there is none, else empty.
    [[nodiscard]] const std::string& Message() {
        Wait();
        return problem_;
    }
    // The digest's 64 lowercase hexadecimal digits, once Message() is empty.
    const std::string& Text() {
        Wait();
        return text_;
    }

  private:
    void Wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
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
    std::thread thread_;
};
