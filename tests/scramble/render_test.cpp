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

using testsupport::MemoryFrames;

struct Case {
    const char* name;
    std::int64_t input_frames;
    int fade;
    int intelligibility;
    bool fade_ends;
    bool cut_short;
};

TEST(TalkerStream, FastPathMatchesTheMixOfEveryPieceRoundedOnce) {
    const Case cases[] = {
        {"hard joins", 300000, 0, 8, true, false},
        {"5 ms", 300000, 220, 8, true, false},
        {"one frame", 300000, 1, 5, true, false},
        {"fade longer than the shortest piece", 300000, 2205, 5, true, false},
        {"no end fades, cut short", 300000, 441, 12, false, true},
        {"short input read round and round", 1000, 300, 6, true, true},
    };
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFrames input(c.input_frames);
        PauseFree material;
        material.input_frames = c.input_frames;
        const auto chunks = static_cast<std::uint32_t>((c.input_frames - 1) / chunk_frames + 1);
        for (std::uint32_t k = 0; k < chunks; ++k)
            if (random() % 4 != 0 || k + 1 == chunks)
                material.chunks.push_back(k);
        auto draws = std::make_shared<std::mt19937>(5);
        const Plan plan = plan_scramble(material.frames(), c.intelligibility, 20 * 44100,
                                        [draws] { return static_cast<int>((*draws)() >> 1); });
        const std::int64_t frames = c.cut_short ? plan.frames - 5000 : plan.frames;
        TalkerStream stream(plan, material, input, c.fade, frames, c.fade_ends);
        ASSERT_EQ(stream.frames(), frames);

        std::vector<float> mix(2 * static_cast<std::size_t>(frames), 0.0f);
        stream.add_to(0, static_cast<std::size_t>(frames), mix.data(), 1.0f, 1.0f);
        std::vector<std::int16_t> fast(mix.size());
        for (std::int64_t at = 0; at < frames;) {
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

} // namespace
