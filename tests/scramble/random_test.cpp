#include "scramble/PortableRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

using namespace gorblet::scramble;

namespace {

// The generator is the C library's rand(), written out: on glibc the two
// must agree for every seed, the edges of the seed's range included.
TEST(PortableRandom, GivesWhatGlibcRandGivesForTheSameSeed) {
#ifndef __GLIBC__
    GTEST_SKIP() << "the reference is glibc's rand()";
#else
    for (const std::uint32_t seed : {0u, 1u, 2u, 42u, 1766400000u, 2147483646u, 2147483647u,
                                     2147483648u, 2147483649u, 4294967294u, 4294967295u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::srand(seed);
        PortableRandom generator(seed);
        for (int k = 0; k < 100000; ++k) {
            const int want = std::rand();
            const int got = generator.next();
            if (got != want)
                FAIL() << "draw " << k << ": " << got << ", rand() gives " << want;
        }
    }
#endif
}

// Where there is no glibc to compare with, the first draws of a few seeds as
// glibc makes them.
TEST(PortableRandom, KnownFirstDraws) {
    PortableRandom one(1);
    EXPECT_EQ(one.next(), 1804289383);
    EXPECT_EQ(one.next(), 846930886);
    PortableRandom zero(0);
    EXPECT_EQ(zero.next(), 1804289383);
}

TEST(VoiceShift, IsWholeCentsWithinTheRangeAndEvenlySpread) {
    for (const double range : {0.0, 0.004, 0.29, 1.0, 3.0, 12.0}) {
        SCOPED_TRACE("range " + std::to_string(range));
        const double cents = std::floor(range * 100 + 1e-6);
        const std::size_t bins = 10;
        std::vector<int> counts(bins, 0);
        double sum = 0;
        const int seeds = 20000;
        for (std::uint32_t seed = 0; seed < seeds; ++seed) {
            const double shift = voice_shift_semitones(seed * 2654435769u + 12345, range);
            ASSERT_LE(std::abs(shift), range) << "seed " << seed;
            ASSERT_EQ(shift, std::round(shift * 100) / 100) << "seed " << seed;
            sum += shift;
            if (cents > 0)
                ++counts[std::min(bins - 1,
                                  static_cast<std::size_t>((shift / range + 1) / 2 * bins))];
        }
        if (cents == 0)
            continue;
        EXPECT_NEAR(sum / seeds, 0, 0.03 * range);
        for (std::size_t b = 0; b < bins; ++b)
            EXPECT_NEAR(counts[b], seeds / 10, seeds / 50) << "bin " << b;
    }
}

// The amounts of a seed are written into edit lists and reports: the same on
// every platform and in every release.
TEST(VoiceShift, KnownAmountsOfTheTalkersOfOneSeed) {
    std::vector<double> shifts;
    for (std::uint32_t k = 0; k < 4; ++k)
        shifts.push_back(voice_shift_semitones(7 + k * 2654435769u, 3));
    EXPECT_EQ(shifts, (std::vector<double>{-1.23, -2.51, -1.11, -2.77}));
    EXPECT_EQ(voice_shift_semitones(7, 0), 0);
}

// The shift and the talker's first piece draw come from one seed but must
// not follow each other.
TEST(VoiceShift, DoesNotFollowTheFirstDrawOfTheSameSeed) {
    double sxy = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    const int seeds = 20000;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const double x = voice_shift_semitones(seed, 3);
        const double y = PortableRandom(seed).next() / 2147483647.0;
        sx += x, sy += y, sxy += x * y, sxx += x * x, syy += y * y;
    }
    const double n = seeds;
    const double r = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
    EXPECT_LT(std::abs(r), 0.03);
}

} // namespace
