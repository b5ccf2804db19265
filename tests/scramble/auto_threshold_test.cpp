// The silence threshold that follows a recording's own level: the same
// chunks kept at any gain, and a click that does not move it.

#include "scramble/Pauses.h"

#include "support/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using namespace gorblet::scramble;

namespace {

namespace ts = testsupport;

/// `values` scaled by `db`, rounded as a gain stage on 16-bit audio would.
std::vector<std::int16_t> scaled(const std::vector<std::int16_t>& values, double db) {
    const double gain = std::pow(10.0, db / 20);
    std::vector<std::int16_t> out;
    out.reserve(values.size());
    for (const std::int16_t v : values)
        out.push_back(static_cast<std::int16_t>(std::lround(v * gain)));
    return out;
}

/// The scan of `values` fed in uneven blocks, as a decoder hands them over.
PauseFree scanned(const std::vector<std::int16_t>& values, std::optional<int> threshold,
                  bool energy = false) {
    PauseScan scan(chunk_frames, threshold, energy);
    const std::span<const std::int16_t> all(values);
    for (std::size_t at = 0, block = 2 * 1000; at < all.size(); at += block, block += 2 * 77)
        scan.add(all.subspan(at, std::min(block, all.size() - at)));
    return scan.finish();
}

/// The largest magnitude in chunk `c` of `values`.
int chunk_peak(const std::vector<std::int16_t>& values, std::uint32_t c) {
    int peak = 0;
    for (std::size_t i = 2 * c * chunk_frames; i < 2 * (c + 1) * chunk_frames; ++i)
        peak = std::max(peak, std::abs(int{values[i]}));
    return peak;
}

const std::vector<std::int16_t>& speech() {
    static const std::vector<std::int16_t> values = ts::speech_like(30, 5);
    return values;
}

class AutomaticThreshold : public ::testing::TestWithParam<double> {};

// The fixed 5 % drops ever more of the speech as the level falls, and at
// -24 dB keeps nearly nothing; the automatic threshold keeps the same chunks
// at every gain, and scales with it.
TEST_P(AutomaticThreshold, KeepsTheSameChunksAtAnyLevel) {
    const double db = GetParam();
    const PauseFree reference = scanned(speech(), std::nullopt);
    ASSERT_GT(reference.chunks.size(), 100u);
    ASSERT_LT(reference.chunks.size(), speech().size() / 2 / chunk_frames);
    const double gain = std::pow(10.0, db / 20);
    const PauseFree quieter = scanned(scaled(speech(), db), std::nullopt);
    EXPECT_NEAR(quieter.threshold, reference.threshold * gain, 1.5);
    // Rounding to 16 bits moves a peak by half a step of the quieter
    // scale, and the threshold by a step: only a chunk whose peak lies that
    // close to the threshold may go either way.
    std::vector<std::uint32_t> differ;
    std::set_symmetric_difference(quieter.chunks.begin(), quieter.chunks.end(),
                                  reference.chunks.begin(), reference.chunks.end(),
                                  std::back_inserter(differ));
    EXPECT_LE(differ.size(), 2u);
    for (const std::uint32_t c : differ)
        EXPECT_NEAR(chunk_peak(speech(), c), reference.threshold, 2 / gain) << "chunk " << c;
    if (db <= -12) {
        EXPECT_LT(scanned(scaled(speech(), db), 1638).chunks.size(), reference.chunks.size() / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Gain, AutomaticThreshold, ::testing::Values(0, -6, -12, -18, -24),
                         [](const ::testing::TestParamInfo<double>& level) {
                             return "minus_" + std::to_string(static_cast<int>(-level.param)) +
                                    "_dB";
                         });

// A click at full scale is one chunk's peak: it is kept, but the threshold,
// taken from the loud part of the speech rather than from its maximum,
// keeps every other chunk as before.
TEST(AutomaticThreshold, AClickDoesNotSetIt) {
    std::vector<std::int16_t> values = scaled(speech(), -18);
    const PauseFree before = scanned(values, std::nullopt);
    values[2 * 12345] = 32767;
    values[2 * 12345 + 1] = -32768;
    const PauseFree after = scanned(values, std::nullopt);
    EXPECT_EQ(after.threshold, before.threshold);
    std::vector<std::uint32_t> expected = before.chunks;
    const std::uint32_t click = 12345 / chunk_frames;
    if (std::find(expected.begin(), expected.end(), click) == expected.end())
        expected.insert(std::lower_bound(expected.begin(), expected.end(), click), click);
    EXPECT_EQ(after.chunks, expected);
}

// What the fixed threshold keeps at the level where it is the automatic one
// is what the automatic one keeps; the energy of the kept chunks, sorted by
// peak while the threshold is not yet known, is the same sum.
TEST(AutomaticThreshold, AgreesWithTheFixedThresholdItFinds) {
    const PauseFree automatic = scanned(speech(), std::nullopt, true);
    const PauseFree fixed = scanned(speech(), automatic.threshold, true);
    EXPECT_EQ(fixed.threshold, automatic.threshold);
    EXPECT_EQ(automatic.chunks, fixed.chunks);
    EXPECT_NEAR(automatic.energy, fixed.energy, fixed.energy * 1e-12);
    EXPECT_GT(fixed.energy, 0);
}

// An input kept in float, a little off the 16-bit grid, finds the level of
// its 16-bit rounding and keeps the same chunks.
TEST(AutomaticThreshold, FloatInputFindsTheLevelOfItsSixteenBitRounding) {
    const std::vector<std::int16_t> values = scaled(speech(), -12);
    std::vector<float> fine;
    for (std::size_t i = 0; i < values.size(); ++i)
        fine.push_back(static_cast<float>(values[i]) + (i % 3 == 0 ? 0.3f : -0.3f));
    PauseScan scan(chunk_frames, std::nullopt, true);
    scan.add(std::span<const float>(fine));
    const PauseFree floats = scan.finish();
    const PauseFree sixteen = scanned(values, std::nullopt, true);
    EXPECT_EQ(floats.threshold, sixteen.threshold);
    EXPECT_EQ(floats.chunks, sixteen.chunks);
    EXPECT_NEAR(floats.energy, sixteen.energy, sixteen.energy * 1e-3);
}

// Silence holds no level to follow: nothing is kept.
TEST(AutomaticThreshold, SilenceKeepsNothing) {
    const PauseFree silent = scanned(std::vector<std::int16_t>(2 * 44100, 0), std::nullopt);
    EXPECT_TRUE(silent.chunks.empty());
    EXPECT_EQ(silent.threshold, 0);
}

} // namespace
