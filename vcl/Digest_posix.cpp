#include "Digest.h"

#include <nettle/sha2.h>

namespace vcl {

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    sha256_ctx context;
    sha256_init(&context);
    // nettle takes a size_t length: whole spans of any size go in one call.
    sha256_update(&context, bytes.size(), bytes.data());
    Sha256Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

} // namespace vcl
