// std::make_unique_for_overwrite, or the same where the standard library
// lacks it (Emscripten's libc++): an array whose elements are not set.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

namespace tolvane {

template <class T>
requires std::is_unbounded_array_v<T>
[[nodiscard]] std::unique_ptr<T> MakeForOverwrite(std::size_t count) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
    return std::make_unique_for_overwrite<T>(count);
#else
    // Default-initialised, as the standard's own: no zeroing of what the
    // caller fills at once.
    return std::unique_ptr<T>(new std::remove_extent_t<T>[count]);
#endif
}

} // namespace tolvane
