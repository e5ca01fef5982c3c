#include "Digest.h"

#include <emscripten.h>

// The browser's own SHA-256 answers only asynchronously, which the
// synchronous core cannot wait for: the page inlines noble-hashes' sha256,
// which reads the bytes where they lie in the module's memory. Pointers
// and sizes come as signed 32-bit numbers past 2 GB, hence ">>> 0".
// The body is JavaScript, which clang-format would break.
// clang-format off
EM_JS(int, tolvane_page_sha256, (const std::uint8_t* bytes, std::size_t size, std::uint8_t* digest), {
    if (typeof nobleHashes !== 'object' || typeof nobleHashes.sha256 !== 'function') return 0;
    const start = bytes >>> 0;
    HEAPU8.set(nobleHashes.sha256(HEAPU8.subarray(start, start + (size >>> 0))), digest >>> 0);
    return 1;
});
// clang-format on

namespace vcl {

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest digest{};
    if (tolvane_page_sha256(bytes.data(), bytes.size(), digest.data()) != 1) {
        return std::nullopt; // a page without the library: the callers say so
    }
    return digest;
}

} // namespace vcl
