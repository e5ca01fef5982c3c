// SHA-256 of bytes held in memory, through the system's own library: nettle
// on Linux, BCrypt on Windows, noble-hashes in the browser page.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace vcl {

using Sha256Digest = std::array<std::uint8_t, 32>;

// None when the system's provider cannot be opened (Windows without it,
// or a page built without the library; nettle cannot fail).
[[nodiscard]] std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> bytes);

// The digest as 64 lowercase hexadecimal digits, as sha256sum prints it.
std::string DigestText(const Sha256Digest& digest);

} // namespace vcl
