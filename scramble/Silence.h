#pragma once

// The peak test at the heart of pause removal, shared by the silence test on
// samples and the scan of streamed audio.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gorblet::scramble {

/// True when some value lies outside -threshold..threshold. The values are
/// checked a block at a time without a branch per value, so the compiler can
/// vectorise the inner loop, while a loud value still ends the scan within
/// one block: speech is loud almost at once, a pause is read to its end.
template <typename T> bool any_beyond(std::span<const T> values, std::uint32_t threshold) {
    constexpr std::size_t block = 256;
    for (std::size_t first = 0; first < values.size(); first += block) {
        const auto part = values.subspan(first, std::min(block, values.size() - first));
        unsigned loud = 0;
        // Shifting by the threshold maps -threshold..threshold onto
        // 0..2*threshold and everything else above it, in unsigned
        // arithmetic that cannot overflow: one compare instead of two.
        for (const T v : part)
            loud |= static_cast<unsigned>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) +
                                              threshold >
                                          2 * threshold);
        if (loud != 0)
            return true;
    }
    return false;
}

} // namespace gorblet::scramble
