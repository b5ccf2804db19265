#include "scramble/PortableRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// Talkers drawn from a pool: every round of as many talkers as inputs takes
// each input once, and the same draws give the same inputs.
TEST(DrawnInputs, EachRoundTakesEveryInputOnce) {
    struct Case {
        std::size_t inputs;
        int talkers;
    };
    for (const Case c : {Case{5, 3}, Case{3, 7}, Case{1, 4}, Case{500, 8}, Case{4, 0}}) {
        SCOPED_TRACE(std::to_string(c.inputs) + " inputs, " + std::to_string(c.talkers) +
                     " talkers");
        const std::vector<std::size_t> drawn = drawn_inputs(c.inputs, c.talkers, portable_draw(9));
        ASSERT_EQ(drawn.size(), static_cast<std::size_t>(c.talkers));
        for (std::size_t round = 0; round < drawn.size(); round += c.inputs) {
            const std::size_t end = std::min(drawn.size(), round + c.inputs);
            const std::set<std::size_t> taken(drawn.begin() + static_cast<std::ptrdiff_t>(round),
                                              drawn.begin() + static_cast<std::ptrdiff_t>(end));
            EXPECT_EQ(taken.size(), end - round);
            EXPECT_LT(*taken.rbegin(), c.inputs);
        }
        EXPECT_EQ(drawn, drawn_inputs(c.inputs, c.talkers, portable_draw(9)));
    }
    EXPECT_NE(drawn_inputs(500, 8, portable_draw(9)), drawn_inputs(500, 8, portable_draw(10)));
}

} // namespace
