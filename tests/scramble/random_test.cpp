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

} // namespace
