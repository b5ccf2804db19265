// The streaming renderer: its fast path (bodies copied, only the fades worked
// out) against its general mixing path, for any plan, fade and block split.

#include "scramble/Render.h"

#include "support/memory_frames.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace gorblet::scramble;

namespace {

using testsupport::Holding;
using testsupport::MemoryFrames;

// One way of building a stream. `fade` is in frames, so 220 is about 5 ms at 44100 Hz; `cut_short`
// asks the stream for 5000 frames fewer than its plan has, so that it ends before the plan does.
struct Case {
    const char* name;
    std::int64_t input_frames;
    int fade;
    int intelligibility;
    bool fade_ends;
    bool cut_short;
};

const Case cases[] = {
    {"hard joins", 300000, 0, 8, true, false},
    {"5 ms", 300000, 220, 8, true, false},
    {"one frame", 300000, 1, 5, true, false},
    {"fade longer than the shortest piece", 300000, 2205, 5, true, false},
    {"no end fades, cut short", 300000, 441, 12, false, true},
    {"short input read round and round", 1000, 300, 6, true, true},
};

/// About three quarters of the chunks of an input of `frames`, at random.
PauseFree some_chunks_of(std::int64_t frames, std::mt19937& random) {
    // The count is rounded up, so a partly filled last chunk has its number too: 300000 frames
    // give 299999 / 1764 + 1 = 171 chunks, 1000 frames give one. The last chunk is kept whatever
    // the draw, so the list is never empty and the chunk that runs round the end of the input is
    // in it.
    PauseFree material;
    material.input_frames = frames;
    const auto chunks = static_cast<std::uint32_t>((frames - 1) / chunk_frames + 1);
    for (std::uint32_t k = 0; k < chunks; ++k)
        if (random() % 4 != 0 || k + 1 == chunks)
            material.chunks.push_back(k);
    return material;
}

Plan plan_of(const PauseFree& material, int intelligibility) {
    // The generator is shared, not held by value, so that copies of the callable go on with one
    // sequence instead of each starting again at seed 5. Shifting the 32-bit draw right by one
    // leaves 0..2147483647, which fits an int without a sign.
    auto draws = std::make_shared<std::mt19937>(5);
    return plan_scramble(material.frames(), intelligibility, 20 * 44100,
                         [draws] { return static_cast<int>((*draws)() >> 1); });
}

// The whole length is mixed in one call at unit gain and rounded afterwards, then rendered to 16
// bits in random blocks by the same stream. Equality to the last bit shows that neither the
// copying nor the block edges change a value.
TEST(TalkerStream, FastPathMatchesTheMixOfEveryPieceRoundedOnce) {
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFrames input(c.input_frames);
        const PauseFree material = some_chunks_of(c.input_frames, random);
        const Plan plan = plan_of(material, c.intelligibility);
        const std::int64_t frames = c.cut_short ? plan.frames - 5000 : plan.frames;
        TalkerStream stream(plan, material, input, c.fade, frames, c.fade_ends);
        ASSERT_EQ(stream.frames(), frames);

        // add_to adds to what the buffer holds, so the mix has to start from zeros.
        std::vector<float> mix(2 * static_cast<std::size_t>(frames), 0.0f);
        stream.add_to(0, static_cast<std::size_t>(frames), mix.data(), 1.0f, 1.0f);
        std::vector<std::int16_t> fast(mix.size());
        for (std::int64_t at = 0; at < frames;) {
            // The 1 + keeps a block from being empty, which would leave `at` standing still and
            // the loop without an end.
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
                frames - at, 1 + static_cast<std::int64_t>(random() % 30000)));
            stream.render_to(at, n, fast.data() + 2 * at);
            at += static_cast<std::int64_t>(n);
        }
        for (std::size_t i = 0; i < mix.size(); ++i)
            if (fast[i] != round16(mix[i]))
                FAIL() << "value " << i << " (frame " << i / 2 << "): " << fast[i] << " against "
                       << round16(mix[i]);
    }
}

// A source held in memory is mixed in place, and a mix of one channel takes
// each frame's mean of the two, held or worked out: every way gives the same
// values, a frame's mean being that of its stereo mix.
TEST(TalkerStream, HeldSourcesAndMeansMixAsTheFramesRead) {
    std::mt19937 random(12);
    for (const Case& c : cases)
        for (const bool in_float : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (in_float ? ", float" : ", 16 bits"));
            const PauseFree material = some_chunks_of(c.input_frames, random);
            const Plan plan = plan_of(material, c.intelligibility);
            const std::int64_t frames = c.cut_short ? plan.frames - 5000 : plan.frames;
            const auto n = static_cast<std::size_t>(frames);
            // With these gains a stereo frame holds 0.5 L and 0.25 R. Half the first plus the
            // second is 0.25 (L + R), the mean of the two sides at gain 0.5, which is what the
            // last check compares with.
            const ChannelGains gains{0.5f, 0.0f, 0.0f, 0.25f};
            // Each call builds its own input and stream and mixes them in blocks drawn from the
            // shared `random`. Two calls therefore split the stream differently, and comparing
            // their results tests the block edges as well as the way of holding.
            const auto mixed = [&](Holding how, bool mean) {
                MemoryFrames input(c.input_frames, how);
                TalkerStream stream(plan, material, input, c.fade, frames, c.fade_ends);
                std::vector<float> mix((mean ? 1 : 2) * n, 0.0f);
                for (std::size_t at = 0; at < n;) {
                    const std::size_t m = std::min<std::size_t>(n - at, 1 + random() % 30000);
                    if (mean)
                        stream.add_mean_to(static_cast<std::int64_t>(at), m, mix.data() + at, 0.5f);
                    else
                        stream.add_to(static_cast<std::int64_t>(at), m, mix.data() + 2 * at, gains);
                    at += m;
                }
                return mix;
            };
            const std::vector<float> read = mixed({false, false, in_float}, false);
            EXPECT_EQ(mixed({true, false, in_float}, false), read);
            // Results of one kind, stereo or mean, must be equal exactly. Only the check of means
            // against stereo allows 0.01, since there the same value is reached through different
            // float operations.
            const std::vector<float> means = mixed({false, false, in_float}, true);
            EXPECT_EQ(mixed({true, false, in_float}, true), means);
            EXPECT_EQ(mixed({true, true, in_float}, true), means);
            // The sides at 0.5 and 0.25, their mean at 0.5.
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_NEAR(means[i], 0.5f * read[2 * i] + read[2 * i + 1], 0.01f) << i;
        }
}

} // namespace
