#pragma once

/// The largest magnitude among float values, found by the bits of the
/// magnitudes, which order as the magnitudes do: a maximum of integers
/// vectorises, one of floats does not. What is no number counts as 0, as
/// std::max() over the values would pass it by.

#include "audio/bits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace gorblet::audio {

inline float peak_magnitude(const float* values, std::size_t n) {
    std::int32_t top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t bits = bit_cast<std::int32_t>(values[i]) & 0x7fffffff;
        top = std::max(top, bits > 0x7f800000 ? 0 : bits);
    }
    return bit_cast<float>(top);
}

} // namespace gorblet::audio
