// The pause scan of an input kept at full resolution keeps the chunks its
// 16-bit rounding keeps.

#include "scramble/Pauses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

using namespace gorblet::scramble;

namespace {

constexpr int threshold = 1638;

/// A value on the 16-bit scale rounded as the readers round a deeper one:
/// to the nearest, halves up.
std::int16_t rounded(float v) {
    return static_cast<std::int16_t>(std::floor(v + 0.5f));
}

PauseFree scan(std::span<const float> values, bool measure) {
    PauseScan s(chunk_frames, threshold, measure);
    // In uneven blocks, as a decoder hands them over.
    for (std::size_t at = 0; at < values.size();) {
        const std::size_t n = std::min<std::size_t>(values.size() - at, 2 * 999);
        s.add(values.subspan(at, n));
        at += n;
    }
    return s.finish();
}

PauseFree scan(std::span<const std::int16_t> values, bool measure) {
    PauseScan s(chunk_frames, threshold, measure);
    s.add(values);
    return s.finish();
}

TEST(PauseScan, FloatKeepsTheChunksOfItsSixteenBitRounding) {
    // Chunk c's loudest value lies this far past the threshold, on the left
    // or (odd chunks) the right, positive or (every third) negative; the
    // last chunk is short and filled up from the first, which is loud.
    const float peaks[] = {-0.75f, 0.49f, 0.51f, -0.3f, 0.5001f, 0.4999f, 1.2f, 300, -1638, 0.0f};
    const std::size_t chunks = std::size(peaks);
    std::minstd_rand random(5);
    std::uniform_real_distribution<float> quiet(-threshold + 0.6f, threshold - 0.6f);
    const std::size_t frames = (chunks - 1) * chunk_frames + 700;
    std::vector<float> values(2 * frames);
    for (float& v : values)
        v = quiet(random);
    for (std::size_t c = 0; c < chunks; ++c) {
        const float magnitude = threshold + peaks[c];
        const std::size_t frame = c * chunk_frames + (c == chunks - 1 ? 300 : 1000);
        values[2 * frame + c % 2] = c % 3 == 0 ? -magnitude : magnitude;
    }
    values[2 * 10] = 5000; // the first chunk, which fills up the last
    std::vector<std::int16_t> sixteen(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        sixteen[i] = rounded(values[i]);

    const PauseFree deep = scan(values, false);
    const PauseFree cut = scan(sixteen, false);
    EXPECT_EQ(deep.chunks, cut.chunks);
    EXPECT_EQ(deep.chunks, (std::vector<std::uint32_t>{0, 2, 4, 6, 7, 9}));
    EXPECT_EQ(deep.input_frames, static_cast<std::int64_t>(frames));
}

TEST(PauseScan, SixteenBitValuesInFloatMeasureAsInSixteenBits) {
    std::minstd_rand random(9);
    std::uniform_int_distribution<int> value(-20000, 20000);
    std::vector<std::int16_t> sixteen(2 * (3 * chunk_frames + 123));
    for (std::int16_t& v : sixteen)
        v = static_cast<std::int16_t>(value(random));
    const std::vector<float> values(sixteen.begin(), sixteen.end());
    const PauseFree deep = scan(values, true);
    const PauseFree cut = scan(sixteen, true);
    EXPECT_EQ(deep.chunks, cut.chunks);
    EXPECT_EQ(deep.energy, cut.energy);
}

} // namespace
