#pragma once

// Random numbers that are the same on every platform and compiler.

#include "scramble/Plan.h"

#include <array>
#include <cstdint>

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

/// The pitch shift of a talker in semitones, drawn from the talker's seed
/// uniformly within -maxSemitones..+maxSemitones (maxSemitones >= 0) in
/// whole cents, so that the amount written with two decimals is the amount
/// applied; 0 when maxSemitones is below one cent. A pure function of its
/// arguments, the same everywhere. It draws from a hash of the seed rather
/// than from the talker's generator, so that no draw of the talker's pieces
/// changes with the shift and the shift depends on nothing else.
double voice_shift_semitones(std::uint32_t talker_seed, double max_semitones);

} // namespace gorblet::scramble
