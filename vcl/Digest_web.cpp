#include "Digest.h"

namespace vcl {

// The browser's own SHA-256 answers only asynchronously, which the
// synchronous core cannot wait for: as on a Windows without its provider,
// there is none, and the callers say so.
std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t>) {
    return std::nullopt;
}

} // namespace vcl
