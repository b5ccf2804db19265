#pragma once

/// A value's bits as another type of the same size, as std::bit_cast gives
/// them; for the standard libraries that lack it yet (the WebAssembly
/// build's), the compiler's own builtin, which std::bit_cast is made of.

#include <bit>
#include <type_traits>

namespace gorblet::audio {

template <typename To, typename From> constexpr To bit_cast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From) && std::is_trivially_copyable_v<To> &&
                  std::is_trivially_copyable_v<From>);
#if defined(__cpp_lib_bit_cast)
    return std::bit_cast<To>(from);
#else
    return __builtin_bit_cast(To, from);
#endif
}

} // namespace gorblet::audio
