// Little-endian fields read from held bytes; a field that does not lie wholly
// inside the bytes is no value, never a read past them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

class ByteReader {
  public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::int64_t Size() const { return static_cast<std::int64_t>(bytes_.size()); }

    // Written as offset <= size - width so that a huge offset cannot wrap.
    bool Contains(std::int64_t offset, std::int64_t width) const {
        return offset >= 0 && width <= Size() && offset <= Size() - width;
    }

    std::optional<std::uint16_t> U16At(std::int64_t offset) const {
        if (!Contains(offset, 2)) {
            return std::nullopt;
        }
        const auto* p = bytes_.data() + offset;
        return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    }

    std::optional<std::uint32_t> U32At(std::int64_t offset) const {
        if (!Contains(offset, 4)) {
            return std::nullopt;
        }
        const auto* p = bytes_.data() + offset;
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }

    std::optional<std::int16_t> I16At(std::int64_t offset) const {
        const auto value = U16At(offset);
        if (!value) {
            return std::nullopt;
        }
        return static_cast<std::int16_t>(*value);
    }

    std::optional<std::int32_t> I32At(std::int64_t offset) const {
        const auto value = U32At(offset);
        if (!value) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(*value);
    }

  private:
    std::span<const std::uint8_t> bytes_;
};
