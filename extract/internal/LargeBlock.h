// Memory of a few mebibytes that is filled at once and soon given back, in
// 2 MiB pages where the system has them: this guest takes a fresh 4 KiB page
// slowly (about half a millisecond a MiB, and little better spread over
// threads), a 2 MiB one about fifteen times as fast.
#pragma once

#include "SysUtils.h"
#include "internal/ForOverwrite.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

class LargeBlock {
  public:
    static constexpr std::size_t Page = std::size_t{2} << 20;

    LargeBlock() = default;
    // Room for `bytes`, not set. Below half a page the usual pages are
    // kept: a large one would take more memory than it saves time.
    explicit LargeBlock(std::size_t bytes) {
        if (bytes < Page / 2) {
            owned_ = tolvane::MakeForOverwrite<std::uint8_t[]>(bytes);
            begin_ = owned_.get();
            return;
        }
        // Whole pages from a page's start; the address space around them is
        // never touched, so it takes no memory.
        const std::size_t pages = (bytes + Page - 1) / Page * Page;
        owned_ = tolvane::MakeForOverwrite<std::uint8_t[]>(pages + Page);
        const auto at = reinterpret_cast<std::uintptr_t>(owned_.get());
        begin_ = owned_.get() + ((Page - at % Page) % Page);
        vcl::AdviseLargePages({begin_, pages});
    }

    template <class T> T* As(std::size_t byteOffset = 0) const {
        return reinterpret_cast<T*>(begin_ + byteOffset);
    }

  private:
    std::unique_ptr<std::uint8_t[]> owned_;
    std::uint8_t* begin_ = nullptr;
};
