#include "scramble/PortableRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace gorblet::scramble {

PortableRandom::PortableRandom(std::uint32_t seed) {
    // Every value up to the first one returned, in a row: cheaper than the
    // ring, and a babble seeds a generator for each of its talkers.
    std::array<std::uint32_t, 344> r{};
    // The seed as a signed 32-bit value, as the C library stores it.
    std::int32_t word = seed == 0 ? 1 : static_cast<std::int32_t>(seed);
    r[0] = static_cast<std::uint32_t>(word);
    // 16807 * word mod (2^31 - 1) by Schrage's method, which never leaves
    // 32 bits, and made non-negative.
    for (std::size_t i = 1; i < 31; ++i) {
        const std::int32_t hi = word / 127773;
        const std::int32_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0)
            word += 2147483647;
        r[i] = static_cast<std::uint32_t>(word);
    }
    for (std::size_t i = 31; i < 34; ++i)
        r[i] = r[i - 31];
    // The first 310 values after the seeding are thrown away; rand() does
    // the same.
    // The three values before each one kept at hand: read back from the
    // row, just written, they would wait on its stores.
    std::uint32_t back1 = r[33], back2 = r[32], back3 = r[31];
    for (std::size_t i = 34; i < 344; ++i) {
        r[i] = r[i - 31] + back3;
        back3 = back2;
        back2 = back1;
        back1 = r[i];
    }
    std::copy(r.end() - 34, r.end(), ring.begin());
    at = 0; // the next value is r[344], which goes where r[310] was
}

int PortableRandom::next() {
    // r[i] = r[i - 31] + r[i - 3], modulo 2^32; the ring holds r[i - 34]
    // to r[i - 1], r[i - 34] at `at`.
    const std::uint32_t value = ring[(at + 3) % 34] + ring[(at + 31) % 34];
    ring[at] = value;
    at = (at + 1) % 34;
    return static_cast<int>(value >> 1);
}

RandomDraw portable_draw(std::uint32_t seed) {
    auto generator = std::make_shared<PortableRandom>(seed);
    return [generator] { return generator->next(); };
}

std::uint32_t talker_seed(std::uint32_t seed, int k) {
    return seed + static_cast<std::uint32_t>(k - 1) * 2654435769u;
}

RandomDraw talker_draw(std::optional<std::uint32_t> seed, int k) {
    if (!seed)
        return [] { return std::rand(); };
    return portable_draw(talker_seed(*seed, k));
}

std::vector<std::size_t> drawn_inputs(std::size_t inputs, int talkers, const RandomDraw& draw) {
    std::vector<std::size_t> pool(inputs);
    std::vector<std::size_t> out;
    out.reserve(static_cast<std::size_t>(std::max(talkers, 0)));
    // A partial Fisher-Yates shuffle: each talker takes one of the inputs
    // not yet taken in this round, so a pool of 500 costs 500 words and a
    // draw per talker, however few talkers there are.
    std::size_t left = 0;
    for (int k = 0; k < talkers; ++k) {
        if (left == 0) {
            for (std::size_t i = 0; i < inputs; ++i)
                pool[i] = i;
            left = inputs;
        }
        // The generator gives 31 bits: a pool beyond 2^31 inputs is not
        // one a run takes.
        const std::size_t pick = static_cast<std::size_t>(draw()) % left;
        out.push_back(pool[pick]);
        pool[pick] = pool[left - 1];
        --left;
    }
    return out;
}

} // namespace gorblet::scramble
