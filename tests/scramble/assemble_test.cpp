#include "scramble/scramble.h"

#include "support/cases.h"
#include "support/signals.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace gorblet::scramble;

namespace {

constexpr int S = 44100;
constexpr int K = chunk_frames;

/// `n` frames of material whose frame i is (i, -i - 1), so every frame of
/// the result names the frame of the material it came from.
sample material(int n) {
    return testsupport::sample_from(n, [](int i) { return std::pair{i, -i - 1}; });
}

/// Hands out a fixed list of numbers and counts the calls; running past the
/// end fails the test.
struct Script {
    std::vector<int> values;
    std::size_t used = 0;
    RandomDraw draw() {
        return [this] {
            if (used >= values.size()) {
                ADD_FAILURE() << "drew more than the " << values.size() << " numbers scripted";
                return 0;
            }
            return values[used++];
        };
    }
};

struct Outcome {
    sample final_sample;
    sample piece;
    std::string dots;
    int draws = 0;
};

Outcome assemble(const sample& pause_free, int seconds, int intelligibility,
                 const RandomDraw& draw) {
    Outcome run;
    std::ostringstream progress;
    const RandomDraw counted = [&] {
        ++run.draws;
        return draw();
    };
    assemble_scramble(pause_free, run.piece, run.final_sample, seconds, intelligibility, progress,
                      counted);
    run.dots = progress.str();
    return run;
}

/// What the assembly should produce, worked out frame by frame with plain
/// modular arithmetic: the material's frame indices in order, the number of
/// draws and the dots.
struct Replay {
    std::vector<int> frames;
    int draws = 0;
    std::string dots;
};

Replay replay(int n, int seconds, int intelligibility, const RandomDraw& draw) {
    Replay out;
    const auto r = [&] {
        ++out.draws;
        return draw();
    };
    long long position = r() % 5 * S + S;
    int counter = 0;
    while (static_cast<long long>(out.frames.size()) < static_cast<long long>(seconds) * S) {
        const int count = (r() % intelligibility + 1) * K;
        for (int k = 0; k < count; ++k)
            out.frames.push_back(static_cast<int>((position + k) % n));
        position = (position + count) % n;
        position += r() % 5 * S + S;
        if (position > n - S)
            position = r() % 5 * S;
        if (++counter == 51) {
            out.dots += '.';
            counter = 0;
        }
    }
    return out;
}

/// Compares the result with the material frame indices it should hold,
/// naming the first frame that differs rather than dumping a million.
void expect_frames(const sample& final_sample, const std::vector<int>& frames) {
    ASSERT_EQ(final_sample.getLength(), static_cast<int>(frames.size()));
    for (int i = 0; i < final_sample.getLength(); ++i) {
        const int f = frames[static_cast<std::size_t>(i)];
        if (final_sample.getLeft(i) != f || final_sample.getRight(i) != -f - 1) {
            FAIL() << "frame " << i << " is (" << final_sample.getLeft(i) << ", "
                   << final_sample.getRight(i) << "), want material frame " << f;
        }
    }
}

struct ReplayCase {
    const char* name;
    int material_frames;
    int seconds;
    int intelligibility;
};

const ReplayCase replay_cases[] = {
    {"10 s material, 20 s at 5", 441000, 20, 5},
    {"10 s material, 20 s at 12", 441000, 20, 12},
    {"exactly 5 s material", 220500, 20, 12},
    {"just under 5 s", 220499, 10, 9},
    {"just over 1 s", S + 1, 5, 12},
    {"just under 1 s", S - 1, 5, 12},
    {"3 chunks", 3 * K, 5, 12},
    {"1 chunk, pieces longer than the material", K, 3, 12},
    {"100 frames", 100, 2, 5},
    {"1 frame", 1, 1, 7},
};

class Replayed : public ::testing::TestWithParam<std::tuple<ReplayCase, unsigned>> {};

// Seeded like the program (srand, then rand), the whole result, the number
// of draws and the dots must match the replay. Material below five seconds
// is read round and round; from five seconds up no read wraps but the
// pieces that reach the end.
TEST_P(Replayed, AssembleScrambleMatchesReplayOfTheDraws) {
    const auto& [c, seed] = GetParam();
    const sample pause_free = material(c.material_frames);
    std::srand(seed);
    const Outcome run = assemble(pause_free, c.seconds, c.intelligibility, draw_rand);
    std::srand(seed);
    const Replay want = replay(c.material_frames, c.seconds, c.intelligibility, draw_rand);
    expect_frames(run.final_sample, want.frames);
    EXPECT_EQ(run.draws, want.draws);
    EXPECT_EQ(run.dots, want.dots);
}

INSTANTIATE_TEST_SUITE_P(AssembleScramble, Replayed,
                         ::testing::Combine(::testing::ValuesIn(replay_cases),
                                            ::testing::Values(1u, 2024u)),
                         [](const ::testing::TestParamInfo<std::tuple<ReplayCase, unsigned>>& p) {
                             return testsupport::case_name(std::get<0>(p.param).name) + "_seed_" +
                                    std::to_string(std::get<1>(p.param));
                         });

// A position with exactly one second ahead is kept; one frame further it is
// reset and costs a draw of its own. Material 187 chunks long puts the first
// piece's skip exactly on n - 1 s.
TEST(AssembleScramble, ResetOnlyWhenPastOneSecondBeforeTheEnd) {
    const int n = 187 * K; // 329868; n - S = 285768 = 220500 + 12 chunks + 1 s
    const sample pause_free = material(n);
    // start 5 s; then per piece: 12 chunks, skip 1 s, and a reset only when due
    Script script{{4, 11, 0, 11, 0, 1, 11, 0}};
    const Outcome run = assemble(pause_free, 1, 12, script.draw());

    std::vector<int> want;
    for (const auto& [from, to] : {std::pair{220500, 241668}, // start
                                   std::pair{285768, 306936}, // exactly n - S: not reset
                                   std::pair{44100, 65268}})  // 351036 > n - S: reset to 1 s
        for (int f = from; f < to; ++f)
            want.push_back(f);
    expect_frames(run.final_sample, want);
    EXPECT_EQ(script.used, script.values.size());
}

TEST(AssembleScramble, OneSecondAtTwelveEndsWith25To36Chunks) {
    const sample pause_free = material(441000);
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::srand(seed);
        const Outcome run = assemble(pause_free, 1, 12, draw_rand);
        const int frames = run.final_sample.getLength();
        EXPECT_GE(frames, 25 * K);
        EXPECT_LE(frames, 36 * K);
        EXPECT_EQ(frames % K, 0);
        // The last piece is not trimmed: without it the target is not met.
        EXPECT_LT(frames - run.piece.getLength(), S);
    }
}

TEST(AssembleScramble, NoLengthTakesNoPieceAndDrawsOnce) {
    const sample pause_free = material(441000);
    for (const int seconds : {0, -1, -48695}) {
        SCOPED_TRACE(seconds);
        Script script{{3}};
        const Outcome run = assemble(pause_free, seconds, 12, script.draw());
        EXPECT_EQ(run.final_sample.getLength(), 0);
        EXPECT_EQ(run.piece.getLength(), 0);
        EXPECT_EQ(script.used, 1u);
    }
}

struct DotCase {
    int pieces;
    int seconds;
    std::string dots;
};

class Dots : public ::testing::TestWithParam<DotCase> {};

// A dot after every 51st piece. On material shorter than a second every
// piece draws its length, skip and reset, so the script can set the number
// of pieces exactly: at intelligibility 2 the first pieces are two chunks
// and the rest one, the last one landing exactly on the target.
TEST_P(Dots, AssembleScrambleDotsAfterEvery51stPiece) {
    const DotCase& c = GetParam();
    const sample pause_free = material(3 * K);
    const int chunks = c.seconds * S / K;
    const int two_chunk_pieces = chunks - c.pieces;
    Script script{{0}};
    for (int p = 0; p < c.pieces; ++p)
        script.values.insert(script.values.end(), {p < two_chunk_pieces ? 1 : 0, 0, 0});
    const Outcome run = assemble(pause_free, c.seconds, 2, script.draw());
    EXPECT_EQ(run.dots, c.dots);
    EXPECT_EQ(run.final_sample.getLength(), c.seconds * S);
    EXPECT_EQ(script.used, script.values.size());
}

INSTANTIATE_TEST_SUITE_P(AssembleScramble, Dots,
                         ::testing::Values(DotCase{50, 3, ""}, DotCase{51, 3, "."},
                                           DotCase{101, 5, "."}, DotCase{102, 5, ".."}),
                         [](const ::testing::TestParamInfo<DotCase>& p) {
                             return std::to_string(p.param.pieces) + "_pieces";
                         });

// Without any material no piece adds a frame; the program reports that case
// before assembling, and the assembly itself must not spin forever on it.
TEST(AssembleScrambleDeathTest, EmptyMaterialDoesNotLoopForever) {
    const sample pause_free;
    sample piece;
    sample final_sample;
    std::ostringstream progress;
    EXPECT_DEBUG_DEATH(
        assemble_scramble(pause_free, piece, final_sample, 1, 12, progress, [] { return 0; }), "");
    EXPECT_EQ(final_sample.getLength(), 0);
}

} // namespace
