/*
 * Computes SHA-256 through BCrypt: a provider is opened, a hash object made from it, the bytes fed
 * in and the result finished into the digest. A failure at any step returns nullopt instead of a
 * partial digest. Two local guards own the handles, so an early return releases just what was
 * opened by then.
 */
#include "Digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace vcl {

namespace {

// The provider and the hash object, each closed on every road.
class Provider {
  public:
    Provider() = default;
    ~Provider() {
        if (handle_ != nullptr) {
            BCryptCloseAlgorithmProvider(handle_, 0);
        }
    }
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE* Out() { return &handle_; }
    BCRYPT_ALG_HANDLE Get() const { return handle_; }

  private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

class HashHandle {
  public:
    HashHandle() = default;
    ~HashHandle() {
        if (handle_ != nullptr) {
            BCryptDestroyHash(handle_);
        }
    }
    HashHandle(const HashHandle&) = delete;
    HashHandle& operator=(const HashHandle&) = delete;
    BCRYPT_HASH_HANDLE* Out() { return &handle_; }
    BCRYPT_HASH_HANDLE Get() const { return handle_; }

  private:
    BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// An NTSTATUS is signed: success and informational codes are zero or above, warnings and errors
// below.
bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

} // namespace

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    // Declared before the hash object and so destroyed after it: the hash must go before the
    // provider it came from is closed.
    Provider provider;
    if (!Succeeded(
            BCryptOpenAlgorithmProvider(provider.Out(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return std::nullopt;
    }
    // Since Windows 7 the system holds the hash object's memory itself.
    HashHandle hash;
    if (!Succeeded(BCryptCreateHash(provider.Get(), hash.Out(), nullptr, 0, nullptr, 0, 0))) {
        return std::nullopt;
    }
    // BCryptHashData takes a 32-bit length: large inputs go in pieces.
    constexpr std::size_t Piece = std::size_t{1} << 30;
    // 2.5 GiB goes as 1, 1 and 0.5 GiB; an empty span skips the loop and still gets the digest of
    // no bytes.
    for (std::size_t at = 0; at < bytes.size(); at += Piece) {
        const std::size_t size = std::min(Piece, bytes.size() - at);
        if (!Succeeded(BCryptHashData(hash.Get(), const_cast<PUCHAR>(bytes.data() + at),
                                      static_cast<ULONG>(size), 0))) {
            return std::nullopt;
        }
    }
    Sha256Digest digest{};
    if (!Succeeded(
            BCryptFinishHash(hash.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
}

} // namespace vcl
