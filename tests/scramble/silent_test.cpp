/*
 * Checks that silent() calls a sample silent exactly when no value on either channel lies further
 * from zero than a twentieth of the given amplitude. Fixed cases put one chosen frame at the end
 * of a chunk of zeros and state the answer outright. Random samples of 0 to 600 frames are instead
 * judged against a plain loop, first quiet throughout, then with one value just past the
 * threshold.
 */
#include "scramble/scramble.h"

#include "support/cases.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

using namespace gorblet::scramble;

namespace {

using testsupport::sample_of;

// The reference answer: the first value outside [-t, t] on either channel settles it, and a sample
// with no frames passes as silent. Comparing with -t, rather than negating the value, keeps
// INT32_MIN free of overflow.
bool naive_silent(const sample& s, int max_amplitude) {
    const int t = static_cast<int>(max_amplitude * 0.05);
    for (int i = 0; i < s.getLength(); ++i)
        if (s.getLeft(i) > t || s.getLeft(i) < -t || s.getRight(i) > t || s.getRight(i) < -t)
            return false;
    return true;
}

struct ThresholdCase {
    const char* name;
    std::int32_t left;
    std::int32_t right;
    bool silent;
};

class Threshold : public ::testing::TestWithParam<ThresholdCase> {};

TEST_P(Threshold, ValuesEqualToItAreSilence) {
    const ThresholdCase& c = GetParam();
    // The odd value sits in the last frame of a chunk, past the first
    // block of the scan.
    std::vector<int> left(std::size_t{chunk_frames}, 0);
    std::vector<int> right(std::size_t{chunk_frames}, 0);
    left.back() = c.left;
    right.back() = c.right;
    EXPECT_EQ(silent(sample_of(left, right), 32767), c.silent);
}

// An amplitude of 32767 gives 1638.35, cut to 1638, so 1638 is still silence and 1639 is not, on
// either side of zero.
INSTANTIATE_TEST_SUITE_P(
    Silent, Threshold,
    ::testing::Values(ThresholdCase{"zeros", 0, 0, true},
                      ThresholdCase{"both at 1638", 1638, 1638, true},
                      ThresholdCase{"both at minus 1638", -1638, -1638, true},
                      ThresholdCase{"left 1639", 1639, 0, false},
                      ThresholdCase{"left minus 1639", -1639, 0, false},
                      ThresholdCase{"right 1639", 0, 1639, false},
                      ThresholdCase{"right minus 1639", 0, -1639, false},
                      ThresholdCase{"full scale negative", INT16_MIN, 0, false},
                      ThresholdCase{"int32 extremes", INT32_MIN, INT32_MAX, false}),
    testsupport::ByName{});

TEST(Silent, EmptySampleIsSilent) {
    EXPECT_TRUE(silent(sample(), 32767));
    EXPECT_TRUE(silent(sample(), 0));
}

// The block-wise scan must agree with the plain per-value test for every
// length around the block edges, wherever the one loud value sits.
TEST(Silent, AgreesWithNaiveLoop) {
    std::mt19937 rng(7);
    for (const int max_amplitude : {0, 19, 20, 32767}) {
        // Whole division gives the same thresholds as the reference loop for these amplitudes: 0,
        // 0, 1 and 1638.
        const int t = max_amplitude / 20;
        std::uniform_int_distribution<int> quiet(-t, t);
        for (int n = 0; n <= 600; ++n) {
            std::vector<int> left(static_cast<std::size_t>(n));
            std::vector<int> right(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) {
                left[static_cast<std::size_t>(i)] = quiet(rng);
                right[static_cast<std::size_t>(i)] = quiet(rng);
            }
            const sample quiet_sample = sample_of(left, right);
            ASSERT_EQ(silent(quiet_sample, max_amplitude),
                      naive_silent(quiet_sample, max_amplitude));
            // With no frames there is no position to draw: the range 0 to n - 1 would be invalid.
            if (n == 0)
                continue;
            const auto at = static_cast<std::size_t>(std::uniform_int_distribution(0, n - 1)(rng));
            for (const std::int32_t loud : {t + 1, -t - 1}) {
                SCOPED_TRACE("max " + std::to_string(max_amplitude) + ", " + std::to_string(n) +
                             " frames, " + std::to_string(loud) + " at " + std::to_string(at));
                // Each channel is made loud in its own copy, so a scan that ignored one channel
                // could not pass on the strength of the other.
                auto loud_left = left;
                loud_left[at] = loud;
                const sample l = sample_of(loud_left, right);
                ASSERT_EQ(silent(l, max_amplitude), naive_silent(l, max_amplitude));
                auto loud_right = right;
                loud_right[at] = loud;
                const sample r = sample_of(left, loud_right);
                ASSERT_EQ(silent(r, max_amplitude), naive_silent(r, max_amplitude));
            }
        }
    }
}

} // namespace
