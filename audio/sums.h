#pragma once

/// Sums over many samples, in four sums kept apart so that the loop
/// vectorises. Always inlined: a GORBLET_CLONED caller (audio/cloned.h)
/// gets it built for each of its clones, which a call into another file
/// would not.

#include <cstddef>

namespace gorblet::audio {

/// The sum of x[i] y[i] over `n` values; with x == y, of the squares.
[[gnu::always_inline]] inline double sum_of_products(const float* x, const float* y,
                                                     std::size_t n) {
    double sums[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t k = 0; k < 4; ++k)
            sums[k] += static_cast<double>(x[i + k]) * y[i + k];
    for (; i < n; ++i)
        sums[0] += static_cast<double>(x[i]) * y[i];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

} // namespace gorblet::audio
