/*
 * Runs remove_pauses on short inputs built frame by frame and compares both channels of the result
 * with chunks cut from the same input by a plain loop. A case lists its loud values and the chunks
 * that should survive; input() turns the first into a signal and expect_chunks() the second into
 * the expected values. The background reaches the silence threshold but never passes it, so a
 * single value one step beyond decides whether a chunk is kept.
 */
#include "scramble/scramble.h"

#include "support/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace gorblet::scramble;

namespace {

using ::testing::ElementsAreArray;

struct Loud {
    int frame;
    bool right;
    int value;
};

/// `n` frames that are all silence at the threshold's edge (every value in
/// -1638..1638, many exactly at it) yet distinct enough to show where each
/// frame came from; then the `loud` values on top.
sample input(int n, const std::vector<Loud>& loud) {
    return testsupport::sample_from(n, [&loud](int i) {
        // The right value steps by 7 modulo 3277: frame 0 gives -1638, frame 468 gives 3276 - 1638
        // = 1638. As 7 and 3277 share no factor, it repeats only after 3277 frames.
        std::pair frame{i % 2 == 0 ? 1638 : -1638, i * 7 % 3277 - 1638};
        for (const auto& l : loud)
            if (l.frame == i)
                (l.right ? frame.second : frame.first) = l.value;
        return frame;
    });
}

/// The frames the pause-free sample should hold: chunk c is the 1764 frames
/// from c * 1764 on, taken round the end of the input.
void expect_chunks(const sample& pause_free, const sample& whole, const std::vector<int>& chunks) {
    std::vector<int> left;
    std::vector<int> right;
    const int n = whole.getLength();
    for (const int c : chunks)
        for (int k = 0; k < chunk_frames; ++k) {
            // An input shorter than a chunk goes round several times: 100 frames are taken 17
            // times whole, then frames 0..63 once more.
            const int i = (c * chunk_frames + k) % n;
            left.push_back(whole.getLeft(i));
            right.push_back(whole.getRight(i));
        }
    EXPECT_THAT(pause_free.left_values(), ElementsAreArray(left));
    EXPECT_THAT(pause_free.right_values(), ElementsAreArray(right));
}

struct PauseCase {
    const char* name;
    int frames;
    std::vector<Loud> loud;
    std::vector<int> kept;
};

TEST(RemovePauses, KeepsLoudChunksInInputOrder) {
    const PauseCase cases[] = {
        {"every value within 1638 of zero", 3528, {}, {}},
        {"left 1639", 1764, {{1000, false, 1639}}, {0}},
        {"left -1639", 1764, {{1000, false, -1639}}, {0}},
        {"right 1639", 1764, {{1763, true, 1639}}, {0}},
        {"right -1639", 1764, {{0, true, -1639}}, {0}},
        {"3528 frames are two chunks, the second not wrapped",
         3528,
         {{0, false, 5000}, {3527, true, 5000}},
         {0, 1}},
        {"3600 frames: third chunk is 3528..3599 then 0..1691", 3600, {{3550, false, 9000}}, {2}},
        {"third chunk's fill reaches frame 1691", 3600, {{1691, true, 9000}}, {0, 2}},
        {"third chunk's fill stops before frame 1692", 3600, {{1692, true, 9000}}, {0}},
        {"silent chunk between loud ones is left out",
         5292,
         {{10, false, 2000}, {3600, true, -2000}},
         {0, 2}},
        {"shorter than a chunk repeats to fill one", 100, {{10, false, 2000}}, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const sample whole = input(c.frames, c.loud);
        sample piece;
        sample pause_free;
        remove_pauses(whole, piece, pause_free, 32767);
        expect_chunks(pause_free, whole, c.kept);
        // `piece` ends one chunk long even in the case where nothing is kept.
        EXPECT_EQ(piece.getLength(), chunk_frames);
    }
}

TEST(RemovePauses, EmptyInputTestsNoChunk) {
    const sample whole;
    // Five frames put in beforehand show whether `piece` was touched: one cleared or filled with a
    // chunk would have another length.
    sample piece = input(5, {});
    sample pause_free;
    remove_pauses(whole, piece, pause_free, 32767);
    EXPECT_EQ(pause_free.getLength(), 0);
    EXPECT_EQ(piece.getLength(), 5);
}

} // namespace
