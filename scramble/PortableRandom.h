#pragma once

// Random numbers that are the same on every platform and compiler.

#include "scramble/Plan.h"

#include <array>
#include <cstdint>

/// The additive feedback generator of degree 31 that the GNU C library's
/// srand()/rand() use, written out so that a seed gives the same numbers
/// everywhere: seeded with `seed` it returns exactly what rand() returns
/// after srand(seed) on glibc. Seed 0 is taken as 1, as there.
class PortableRandom {
public:
    explicit PortableRandom(std::uint32_t seed);
    /// The next number, 0 to 2147483647.
    int next();

private:
    std::array<std::uint32_t, 34> ring{}; // the last 34 values, as a ring
    std::size_t at = 0;                   // where the newest value goes
};

/// A RandomDraw over a PortableRandom of its own.
RandomDraw portable_draw(std::uint32_t seed);
