// The talkers' voices: within their ranges in whole steps, kept apart by
// half a part of the range, pitch and formants drawn apart, the same
// amounts everywhere; a bank's voices taken distinct while there are
// enough.

#include "scramble/Voices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using namespace gorblet::scramble;

namespace {

struct SpreadCase {
    std::string name;
    int talkers;
    VoiceRange range;
};

class VoiceSpread : public ::testing::TestWithParam<SpreadCase> {};

/// The smallest distance between two of `values`.
double closest(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    double gap = INFINITY;
    for (std::size_t i = 1; i < values.size(); ++i)
        gap = std::min(gap, values[i] - values[i - 1]);
    return gap;
}

// Every seed's talkers sit in the range, in whole steps, at least half a
// part apart (S / N for N talkers over -S..+S), and every part is taken in
// turn by each talker over the seeds.
TEST_P(VoiceSpread, TalkersAreWithinTheRangeAndHalfAPartApart) {
    const SpreadCase& c = GetParam();
    std::vector<std::set<int>> parts_of(static_cast<std::size_t>(c.talkers));
    for (std::uint32_t seed = 0; seed < 2000; ++seed) {
        std::vector<double> pitch, formants;
        for (int k = 1; k <= c.talkers; ++k) {
            const Voice v = talker_voice(seed, k, c.talkers, c.range);
            ASSERT_LE(std::abs(v.semitones), c.range.semitones) << "seed " << seed;
            ASSERT_LE(std::abs(v.formant_percent), c.range.formant_percent) << "seed " << seed;
            ASSERT_EQ(v.semitones, std::round(v.semitones * 100) / 100) << "seed " << seed;
            ASSERT_EQ(v.formant_percent, std::round(v.formant_percent * 100) / 100);
            pitch.push_back(v.semitones);
            formants.push_back(v.formant_percent);
            const double width = 2 * c.range.semitones / c.talkers;
            parts_of[static_cast<std::size_t>(k - 1)].insert(
                static_cast<int>(std::floor((v.semitones + c.range.semitones) / width)));
        }
        if (c.talkers > 1) {
            // Half a step of slack for the decimal a range is stored as.
            ASSERT_GE(closest(pitch), c.range.semitones / c.talkers - 1e-9) << "seed " << seed;
            if (c.range.formant_percent > 0) {
                ASSERT_GE(closest(formants), c.range.formant_percent / c.talkers - 1e-9)
                    << "seed " << seed;
            }
        }
    }
    for (const std::set<int>& parts : parts_of)
        EXPECT_EQ(parts.size(), static_cast<std::size_t>(c.talkers));
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceSpread,
                         ::testing::Values(SpreadCase{"one_talker", 1, {3, 0}},
                                           SpreadCase{"two_of_a_semitone", 2, {1, 0}},
                                           SpreadCase{"eight_of_3_semitones", 8, {3, 0}},
                                           SpreadCase{"eight_with_formants", 8, {3, 20}},
                                           SpreadCase{"five_of_0_29", 5, {0.29, 0}},
                                           SpreadCase{"twelve_of_12", 12, {12, 50}}),
                         [](const ::testing::TestParamInfo<SpreadCase>& p) {
                             return p.param.name;
                         });

// The amounts of a seed are written into edit lists and reports: the same on
// every platform and in every release.
TEST(Voices, KnownAmountsOfTheTalkersOfOneSeed) {
    std::vector<double> pitch, formants;
    for (int k = 1; k <= 4; ++k) {
        const Voice v = talker_voice(7, k, 4, {3, 20});
        pitch.push_back(v.semitones);
        formants.push_back(v.formant_percent);
    }
    EXPECT_EQ(pitch, (std::vector<double>{-1.89, 0.82, 2.41, -1.02}));
    EXPECT_EQ(formants, (std::vector<double>{-3.24, -14.39, 7.15, 14.35}));
    EXPECT_EQ(talker_voice(7, 1, 1, {0.004, 0.004}).shifted(), false);
}

// A talker's formants do not follow its pitch: over many seeds the two
// amounts of one talker are uncorrelated.
TEST(Voices, PitchAndFormantsAreDrawnApart) {
    double sxy = 0, sx = 0, sy = 0, sxx = 0, syy = 0;
    const int seeds = 20000;
    for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
        const Voice v = talker_voice(seed, 2, 3, {3, 20});
        const double x = v.semitones, y = v.formant_percent;
        sx += x, sy += y, sxy += x * y, sxx += x * x, syy += y * y;
    }
    const double n = seeds;
    const double r = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
    EXPECT_LT(std::abs(r), 0.03);
}

struct BankCase {
    int talkers;
    int voices;
};

// A bank's voices are the centres of its parts; talkers take distinct ones
// while there are enough, and every voice once before any twice.
TEST(Voices, TalkersTakeDistinctVoicesOfABank) {
    const VoiceRange range{3, 10};
    const std::vector<Voice> bank = bank_voices(16, range);
    ASSERT_EQ(bank.size(), 16u);
    EXPECT_EQ(bank.front().semitones, -2.81);
    EXPECT_EQ(bank.back().semitones, 2.81);
    for (const BankCase c : {BankCase{1, 16}, BankCase{8, 16}, BankCase{16, 16}, BankCase{3, 4},
                             BankCase{20, 16}, BankCase{5, 1}}) {
        SCOPED_TRACE(std::to_string(c.talkers) + " talkers, " + std::to_string(c.voices) +
                     " voices");
        const std::vector<Voice> voices = bank_voices(c.voices, range);
        for (std::uint32_t seed = 0; seed < 300; ++seed) {
            std::vector<int> uses(static_cast<std::size_t>(c.voices), 0);
            for (int k = 1; k <= c.talkers; ++k) {
                const Voice v = talker_bank_voice(seed, k, c.talkers, c.voices, range);
                ASSERT_GE(v.bank, 0);
                ASSERT_LT(v.bank, c.voices);
                EXPECT_EQ(v.semitones, voices[static_cast<std::size_t>(v.bank)].semitones);
                ++uses[static_cast<std::size_t>(v.bank)];
            }
            const auto [least, most] = std::minmax_element(uses.begin(), uses.end());
            if (c.talkers <= c.voices)
                ASSERT_EQ(*most, 1) << "seed " << seed;
            else
                ASSERT_LE(*most - *least, 1) << "seed " << seed;
        }
    }
}

} // namespace
