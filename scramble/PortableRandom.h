#pragma once

// Random numbers that are the same on every platform and compiler.

#include "scramble/Plan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace gorblet::scramble {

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

/// The seed of talker `k` (from 1): talker 1 has the seed itself, each next
/// one the seed plus another 2654435769 (2^32 divided by the golden ratio),
/// modulo 2^32, so that no two talkers of a run share their draws.
std::uint32_t talker_seed(std::uint32_t seed, int k);

/// The draws of talker `k` (from 1) of a run with `seed`: a PortableRandom
/// of its talker_seed(); without a seed the C library's rand(), the one
/// generator every talker of the interactive session shares.
RandomDraw talker_draw(std::optional<std::uint32_t> seed, int k);

/// The inputs (indexes below `inputs`, which is above 0) that `talkers`
/// talkers scramble when they are drawn from a pool: all distinct while
/// there are as many inputs as talkers, each next round of `inputs` again
/// distinct, taken from `draw` alone so that a seed gives the same inputs
/// everywhere.
std::vector<std::size_t> drawn_inputs(std::size_t inputs, int talkers, const RandomDraw& draw);

} // namespace gorblet::scramble
