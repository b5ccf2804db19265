// An output without end drawn piece by piece: its plan source gives the
// pieces of every finite plan of the same draws, and a talker rendered
// block by block from the few pieces around each block gives the frames of
// the finite stream, fades and all, before that stream's own end.

#include "run/Endless.h"

#include "support/memory_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace gorblet::run;

namespace {

using namespace gorblet::run;

using testsupport::MemoryFrames;

/// Draws of a seed, counted.
struct Draws {
    explicit Draws(unsigned seed) : random(std::make_shared<std::mt19937>(seed)) {}
    RandomDraw draw() {
        return [r = random, n = count] {
            ++*n;
            return static_cast<int>((*r)() >> 1);
        };
    }
    std::shared_ptr<std::mt19937> random;
    std::shared_ptr<int> count = std::make_shared<int>(0);
};

struct Case {
    const char* name;
    std::int64_t input_frames;
    int fade;
    int intelligibility;
    int rate_hz;
};

const Case cases[] = {
    {"hard joins", 400000, 0, 8, 44100},
    {"5 ms", 400000, 220, 8, 44100},
    {"fade longer than the shortest piece", 400000, 2205, 5, 44100},
    {"16 kHz, longest pieces", 200000, 80, 12, 16000},
    {"material under a second, read round and round", 30000, 300, 6, 44100},
};

PauseFree material_of(const Case& c, std::mt19937& random) {
    PauseFree material;
    material.input_frames = c.input_frames;
    material.chunk_frames = Timing::at(c.rate_hz).chunk_frames;
    const auto chunks =
        static_cast<std::uint32_t>((c.input_frames - 1) / material.chunk_frames + 1);
    for (std::uint32_t k = 0; k < chunks; ++k)
        if (random() % 4 != 0 || k + 1 == chunks)
            material.chunks.push_back(k);
    return material;
}

TEST(PlanSource, GivesThePiecesOfEveryFinitePlanFromTheSameDraws) {
    std::mt19937 random(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PauseFree material = material_of(c, random);
        for (const std::int64_t target : {0, 1, 44100, 1234567}) {
            Draws finite(9);
            const Plan plan = plan_scramble(material.frames(), c.intelligibility, target,
                                            finite.draw(), Timing::at(c.rate_hz));
            Draws endless(9);
            PlanSource source(material.frames(), c.intelligibility, endless.draw(),
                              Timing::at(c.rate_hz));
            for (const Piece& p : plan.pieces)
                ASSERT_EQ(source.piece(), p);
            // Draw for draw: the start, and then those of each piece.
            EXPECT_EQ(*endless.count, *finite.count);
        }
    }
}

TEST(EndlessTalker, GivesTheFramesOfTheFiniteStreamBlockByBlock) {
    std::mt19937 random(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFrames input(c.input_frames);
        const PauseFree material = material_of(c, random);
        const std::int64_t frames = 30 * std::int64_t{c.rate_hz};
        const Plan plan = plan_scramble(material.frames(), c.intelligibility, frames,
                                        Draws(5).draw(), Timing::at(c.rate_hz));
        TalkerStream finite(plan, material, input, c.fade, plan.frames, true);
        const ChannelGains gains{0.75f, 0.25f, 0.5f, 1.0f};
        std::vector<float> expected(2 * static_cast<std::size_t>(frames), 0.0f);
        finite.add_to(0, static_cast<std::size_t>(frames), expected.data(), gains);

        EndlessTalker endless(material, input,
                              PlanSource(material.frames(), c.intelligibility, Draws(5).draw(),
                                         Timing::at(c.rate_hz)),
                              c.fade);
        std::vector<float> got(expected.size(), 0.0f);
        std::vector<std::int16_t> reads;
        std::vector<float> float_reads;
        // Blocks of any size, down to a frame, so that blocks end in heads,
        // tails and bodies alike.
        for (std::int64_t at = 0; at < frames;) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(
                frames - at, 1 + static_cast<std::int64_t>(random() % 20000)));
            endless.add_to(at, n, got.data() + 2 * at, gains, reads, float_reads);
            at += static_cast<std::int64_t>(n);
        }
        // Up to where the finite stream's end fades it.
        for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(frames - c.fade); ++i)
            if (got[i] != expected[i])
                FAIL() << "value " << i << " (frame " << i / 2 << "): " << got[i] << " against "
                       << expected[i];
    }
}

} // namespace
