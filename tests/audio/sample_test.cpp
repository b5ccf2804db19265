/*
 * Checks a container of stereo frames: cyclic copying out of it, appending, copying and emptying.
 * Sources are built by ramp(), whose frames carry their own index, so the left values read back
 * through lefts() show which frames were taken and in what order. After a change the descriptor is
 * compared with descriptor_of() for the new length, which holds the two in step.
 */
#include "audio/sample.h"

#include "support/cases.h"
#include "support/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

using namespace gorblet::audio;

namespace {

using namespace testsupport;
using ::testing::ElementsAreArray;

/// A sample of `n` frames whose frame i is (i, -i), so that every frame
/// names its own index.
sample ramp(int n) {
    return sample_from(n, [](int i) { return std::pair{i, -i}; });
}

std::vector<int> lefts(const sample& s) {
    return {s.left_values().begin(), s.left_values().end()};
}

TEST(Sample, NewSampleIsEmptyAndSaysSo) {
    const sample s;
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(s.getDescriptor(), descriptor_of(0));
}

struct SnipCase {
    const char* name;
    int source_frames;
    int pos;
    int count;
    std::vector<int> frames;
    int pos_after;
};

class Snip : public ::testing::TestWithParam<SnipCase> {};

TEST_P(Snip, CopiesAndWrapsAroundTheEnd) {
    const SnipCase& c = GetParam();
    const sample source = ramp(c.source_frames);
    // The destination starts with 1000 frames, so any that snip left in place would show up in the
    // comparison.
    sample dest = ramp(1000);
    // snip moves the position it is given, so it gets a copy that can change while the case stays
    // const.
    int pos = c.pos;
    source.snip(dest, pos, c.count);
    EXPECT_THAT(lefts(dest), ElementsAreArray(c.frames));
    for (int i = 0; i < dest.getLength(); ++i)
        EXPECT_EQ(dest.getRight(i), -dest.getLeft(i));
    EXPECT_EQ(pos, c.pos_after);
    EXPECT_EQ(dest.getDescriptor(), descriptor_of(static_cast<int>(c.frames.size())));
}

// Positions count modulo the source's length: 8 + 5 = 13 ends at 3 of 10. A copy that reaches the
// end without wrapping leaves 0, but one that has wrapped and stops there leaves the length, as 3
// after six frames of a three-frame source. INT_MAX is odd, so in two frames it starts at 1. An
// empty source leaves the position alone and empties the destination.
INSTANTIATE_TEST_SUITE_P(
    Sample, Snip,
    ::testing::ValuesIn(std::vector<SnipCase>{
        {"inside", 10, 2, 3, {2, 3, 4}, 5},
        {"wraps once", 10, 8, 5, {8, 9, 0, 1, 2}, 3},
        {"whole source ends at 0", 10, 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
        {"ends exactly at the end", 10, 7, 3, {7, 8, 9}, 0},
        {"one short of the end", 10, 7, 2, {7, 8}, 9},
        {"count 0 inside", 10, 4, 0, {}, 4},
        {"count 0 at the end", 10, 10, 0, {}, 0},
        {"from the end, whole source", 10, 10, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 10},
        // Beyond the simple range: taken cyclically, never outside the source.
        {"position past the end", 10, 23, 2, {3, 4}, 5},
        {"negative position", 10, -1, 2, {9, 0}, 1},
        {"count above the length", 4, 3, 10, {3, 0, 1, 2, 3, 0, 1, 2, 3, 0}, 1},
        {"count a multiple of the length", 3, 0, 6, {0, 1, 2, 0, 1, 2}, 3},
        {"empty source", 0, 5, 7, {}, 5},
        {"far position, huge count", 2, INT_MAX, 5, {1, 0, 1, 0, 1}, 2},
    }),
    ByName{});

struct AppendWay {
    const char* name;
    void (*append)(sample& to, const sample& from);
};

class Append : public ::testing::TestWithParam<AppendWay> {};

// Both ways of appending must pass the same checks, and the source must keep its two frames.
TEST_P(Append, AddsFramesInOrder) {
    const AppendWay& way = GetParam();
    sample s = ramp(3);
    const sample two = ramp(2);
    way.append(s, two);
    EXPECT_THAT(lefts(s), ElementsAreArray({0, 1, 2, 0, 1}));
    EXPECT_EQ(s.getRight(4), -1);
    EXPECT_EQ(s.getDescriptor(), descriptor_of(5));
    EXPECT_EQ(two.getLength(), 2);

    // Appending an empty sample must change neither the frames nor the descriptor.
    way.append(s, sample());
    EXPECT_THAT(lefts(s), ElementsAreArray({0, 1, 2, 0, 1}));
    EXPECT_EQ(s.getDescriptor(), descriptor_of(5));
}

INSTANTIATE_TEST_SUITE_P(
    Sample, Append,
    ::testing::Values(AppendWay{"append", [](sample& to, const sample& from) { to.append(from); }},
                      AppendWay{"appendFrames",
                                [](sample& to, const sample& from) { to.append_frames(from); }}),
    ByName{});

TEST(Sample, CopiesAreIndependent) {
    sample original = ramp(4);
    sample copy = original;
    // Growing the original after the copy was made would show up in the copy if they shared
    // frames.
    original.append(ramp(1));
    EXPECT_EQ(copy.getLength(), 4);
    EXPECT_EQ(copy.getDescriptor(), descriptor_of(4));
}

TEST(Sample, ClearAndReleaseEmptyTheSample) {
    sample s = ramp(5);
    s.clear();
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(s.getDescriptor(), descriptor_of(0));
    // The sample is filled again so that release() has frames to drop.
    s = ramp(5);
    s.release();
    EXPECT_EQ(s.getLength(), 0);
    EXPECT_EQ(s.getDescriptor(), descriptor_of(0));
}

} // namespace
