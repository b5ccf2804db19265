#include "scramble/PortableRandom.h"

#include <memory>

PortableRandom::PortableRandom(std::uint32_t seed) {
    std::array<std::uint32_t, 34> r{};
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
    ring = r;
    at = 0; // the next value is r[34], which goes where r[0] was
    // The first 310 values after the seeding are thrown away; rand() does
    // the same.
    for (int i = 34; i < 344; ++i)
        next();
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
