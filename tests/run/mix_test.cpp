// The hard parts of the mix in-process: where the talkers stand (the pan
// law), the gain a level asks for and the clip guard, the seam of a loop,
// and the edit list's rows of a loop.

#include "run/Loudness.h"
#include "run/Material.h"
#include "run/Mix.h"
#include "run/RunInternal.h"

#include "support/files.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

using namespace gorblet::run;

namespace {

using namespace gorblet::run;
using namespace testsupport;

// The four expected gains run left-to-left, right-to-left, left-to-right, right-to-right, so {h,
// h, 0, 0} sends both input channels to the left output and nothing to the right.
TEST(PanLaw, PlacesTalkersEvenlyAtEqualPower) {
    const float h = static_cast<float>(1 / std::numbers::sqrt2); // a side's share alone
    // A stand a quarter of the way across is an angle of pi/8 out of pi/2. Its cosine weighs the
    // left output and its sine the right, each over the square root of 2: about 0.653 and 0.271,
    // whose squares add up to 0.5.
    const auto eighth = static_cast<float>(std::cos(std::numbers::pi / 8) / std::numbers::sqrt2);
    const auto rest = static_cast<float>(std::sin(std::numbers::pi / 8) / std::numbers::sqrt2);
    struct Case {
        std::size_t k;
        int count;
        double gain;
        double spread;
        ChannelGains expected;
    };
    const Case cases[] = {
        // No spread: the talker's own channels, at its gain.
        {0, 1, 1, 0, {1, 0, 0, 1}},
        {2, 3, 0.5, 0, {0.5f, 0, 0, 0.5f}},
        // One talker with a spread stands in the centre.
        {0, 1, 1, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
        // The whole field: the first hard left, the last hard right.
        {0, 3, 1, 1, {h, h, 0, 0}},
        {1, 3, 1, 1, {0.5f, 0.5f, 0.5f, 0.5f}},
        {2, 3, 1, 1, {0, 0, h, h}},
        // Half the field: a quarter of the way in from each side.
        {0, 2, 1, 0.5, {eighth, eighth, rest, rest}},
        {1, 2, 2, 0.5, {2 * rest, 2 * rest, 2 * eighth, 2 * eighth}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("talker " + std::to_string(c.k) + " of " + std::to_string(c.count) +
                     ", spread " + std::to_string(c.spread));
        const ChannelGains g = pan(c.k, c.count, c.gain, c.spread);
        EXPECT_NEAR(g.left_to_left, c.expected.left_to_left, 1e-6);
        EXPECT_NEAR(g.right_to_left, c.expected.right_to_left, 1e-6);
        EXPECT_NEAR(g.left_to_right, c.expected.left_to_right, 1e-6);
        EXPECT_NEAR(g.right_to_right, c.expected.right_to_right, 1e-6);
        // Without a spread the left input goes to the left output alone at full gain, so its power
        // is the gain squared and not half of it; those cases have to stay out of this check.
        if (c.spread > 0) {
            // Mono from both channels: each side's power adds up to half
            // of the mono sum's at the talker's gain, wherever it stands.
            const double power =
                g.left_to_left * g.left_to_left + g.left_to_right * g.left_to_right;
            EXPECT_NEAR(power, c.gain * c.gain / 2, 1e-6);
        }
    }
}

/// A measure of `values` values at `rms_db` with a peak of `peak`.
Measure measured(double rms_db, float peak) {
    // Full scale is 32768, so -20 dB gives an RMS of 3276.8. The measure holds the sum of squares
    // and not the RMS, hence the square times the 1000 values. The peak is passed separately and
    // need not match the level.
    const double rms = 32768 * std::pow(10, rms_db / 20);
    return {rms * rms * 1000, 1000, peak};
}

// The gain wanted is the smaller of two: what the target asks for, and peak_limit over the
// measured peak. When the second one wins, a warning has to name the level really reached. The
// target's first member is an RMS level, its second a loudness, which is compared with `lufs` and
// not with the measure.
TEST(ClipGuard, BringsTheMixToItsLevelAndNeverAbovePeakLimit) {
    struct Case {
        const char* name;
        Measure measure;
        double lufs;
        LevelTarget target;
        double gain;
        std::string warning;
    };
    // Worked through for the RMS level that would clip: from -20 to -3 dBFS is 17 dB, a factor of
    // about 7.08, which would lift the peak of 16384 to some 116000. The limit allows 32393 /
    // 16384, about 1.977 or 5.9 dB, so the output ends at -14.1 dBFS. Silence has no finite gain
    // to reach a target, so it keeps a gain of 1, with a warning only for a loudness.
    const Case cases[] = {
        {"no level asked, no clip", measured(-20, 20000), 0, {}, 1, ""},
        {"no level asked, a peak above the limit",
         measured(-10, 32767),
         0,
         {},
         32393.0f / 32767.0f,
         "the mix would clip; the whole output is brought down to a peak of -0.1 dBFS "
         "instead, which makes it -10.1 dBFS"},
        {"an RMS level", measured(-26, 1000), 0, {-20.0, std::nullopt}, std::pow(10, 0.3), ""},
        {"an RMS level that would clip",
         measured(-20, 16384),
         0,
         {-3.0, std::nullopt},
         32393.0f / 16384.0f,
         "a level of -3.0 dBFS would clip; the whole output is brought down to a peak of "
         "-0.1 dBFS instead, which makes it -14.1 dBFS"},
        {"a loudness", measured(-30, 1000), -30, {std::nullopt, -23.0}, std::pow(10, 0.35), ""},
        {"a loudness that would clip",
         measured(-30, 10000),
         -30,
         {std::nullopt, -10.0},
         32393.0f / 10000.0f,
         "a level of -10.0 LUFS would clip; the whole output is brought down to a peak of "
         "-0.1 dBFS instead, which makes it -19.8 LUFS"},
        {"silence measured for a loudness",
         Measure{},
         -HUGE_VAL,
         {std::nullopt, -23.0},
         1,
         "the output's loudness cannot be measured (it is shorter than 400 ms, the least R128 "
         "measures, or quieter than -70 LUFS): --lufs leaves it as it is; take --level instead"},
        {"silence measured for an RMS level", Measure{}, 0, {-20.0, std::nullopt}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LevelGain level = level_gain(c.measure, c.lufs, c.target);
        // The clip guard's expected quotients are divided in float, whose rounding can exceed this
        // tolerance of one part in 1e9; a guard that divided in double could fail here.
        EXPECT_NEAR(level.gain, c.gain, 1e-9 * c.gain);
        EXPECT_EQ(level.warning, c.warning);
        EXPECT_LE(c.measure.peak * level.gain, peak_limit * (1 + 1e-6));
    }
}

TEST(LoopSeam, CrossfadesTheEndIntoTheStartAtEqualPower) {
    struct Case {
        std::int64_t loop_fade;
        std::int64_t first;
        std::size_t count;
    };
    // The windows are a whole fade, its second half alone, one frame in the middle of a long fade,
    // and a fade of a single frame. A window that starts inside the fade must weigh by its place
    // in the fade, `first` + i, and not by its place in the buffer.
    for (const Case c : {Case{4, 0, 4}, Case{4, 2, 2}, Case{150, 75, 1}, Case{1, 0, 1}}) {
        SCOPED_TRACE(std::to_string(c.loop_fade) + " from " + std::to_string(c.first));
        std::vector<float> end(2 * c.count);
        std::vector<float> start(2 * c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            end[2 * i] = 1000;       // the end alone on the left
            start[2 * i + 1] = 1000; // the start alone on the right
        }
        // The result is written over `end`; `start` is only the other source. With each source on
        // a channel of its own, the two weights can be read off separately.
        cross_seam(end.data(), start.data(), c.first, c.count, c.loop_fade);
        for (std::size_t i = 0; i < c.count; ++i) {
            // Weights are taken at the middle of a frame. In a fade of 4 the first frame has an
            // angle of pi/16, so 1000 becomes about 981 of the end and 195 of the start, and the
            // last frame has the two swapped.
            const double k = static_cast<double>(c.first) + static_cast<double>(i) + 0.5;
            const double angle = std::numbers::pi / 2 * k / static_cast<double>(c.loop_fade);
            EXPECT_NEAR(end[2 * i], 1000 * std::cos(angle), 1e-3);
            EXPECT_NEAR(end[2 * i + 1], 1000 * std::sin(angle), 1e-3);
            EXPECT_NEAR(end[2 * i] * end[2 * i] + end[2 * i + 1] * end[2 * i + 1], 1e6, 1);
        }
        // A fade of one frame sits at pi/4, where both weights are about 0.707 and neither side is
        // the greater, so it is left out.
        if (c.first == 0 && c.loop_fade > 1 && c.count == static_cast<std::size_t>(c.loop_fade)) {
            // Nearly all end at the first frame of the fade, nearly all
            // start at its last.
            EXPECT_GT(end[0], end[1]);
            EXPECT_LT(end[2 * c.count - 2], end[2 * c.count - 1]);
        }
    }
}

TEST(LoopSeam, TheLoopedOutputRunsOnFromItsEndIntoItsStart) {
    // One talker reading a ramp straight through: stream frame t holds t.
    ScratchFolder dir;
    constexpr int frames = 20 * 1764;
    std::vector<std::int16_t> values(2 * frames);
    // Frame t holds t + 1 in both channels. The wrap at 30000 keeps the values within 16 bits and
    // lies beyond the last frame the mix reads, 10299.
    for (int t = 0; t < frames; ++t)
        values[2 * static_cast<std::size_t>(t)] = values[2 * static_cast<std::size_t>(t) + 1] =
            static_cast<std::int16_t>(t % 30000 + 1);
    write_bytes(dir.path() / "ramp.wav", canonical(pcm16(values)));
    Observer quiet;
    const Material material({dir / "ramp.wav"},
                            {.silence_threshold = 0, .scratch_folder = dir.path().string()}, quiet);
    // If any frame were dropped as a pause, stream positions would no longer match file positions
    // and the ramp below would prove nothing.
    ASSERT_EQ(material.pause_free(0).frames(), frames);

    constexpr std::int64_t length = 10000;
    for (const std::int64_t fade : {0, 1, 300}) {
        SCOPED_TRACE("a loop's fade of " + std::to_string(fade));
        std::vector<Talker> talkers(1); // the mix reads their plans
        // The talker's plan has to be longer than the output by the fade: the extra frames are
        // what the seam blends away.
        talkers[0].plan = {{{0, length + fade}}, length + fade};
        Mix mix(talkers, material, 0, length, fade);
        // Rendered in windows that straddle the seam, as blocks do.
        std::vector<float> out(2 * length);
        for (std::int64_t from = 0; from < length; from += 777)
            mix.render(from, static_cast<std::size_t>(std::min<std::int64_t>(777, length - from)),
                       out.data() + 2 * from);
        // The output starts `fade` frames into the stream. With a fade of 300, output frame 0
        // holds 301 and frame 9699 holds 10000; the seam then leads from 10001 back towards 300,
        // which runs on into 301 when the loop repeats.
        for (std::int64_t i = 0; i < length - fade; ++i)
            ASSERT_EQ(out[2 * static_cast<std::size_t>(i)], static_cast<float>(i + fade + 1))
                << "frame " << i;
        for (std::int64_t j = 0; j < fade; ++j) {
            const double angle =
                std::numbers::pi / 2 * (static_cast<double>(j) + 0.5) / static_cast<double>(fade);
            const double expected = std::cos(angle) * static_cast<double>(length + j + 1) +
                                    std::sin(angle) * static_cast<double>(j + 1);
            ASSERT_NEAR(out[2 * static_cast<std::size_t>(length - fade + j)], expected, 0.01)
                << "seam frame " << j;
        }
    }
}

// A stretch is its output start, its frames and its input start. In the second case stream frames
// 30 to 149 become output frames 0 to 119, so the first stretch keeps 70 frames from input 530.
// Stream frames 0 to 29 return at output 90 from input 500, overlapping the row already there,
// since both sound during the fade.
TEST(EditRows, ALoopShiftsItsStretchesAndRepeatsItsStartAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<Stretch> stretches;
        std::int64_t length;
        std::int64_t loop_fade;
        std::vector<Stretch> rows;
    };
    const Case cases[] = {
        {"no loop: the stretches as they are",
         {{0, 100, 500}, {100, 50, 20}},
         150,
         0,
         {{0, 100, 500}, {100, 50, 20}}},
        {"a loop: shifted back by its fade, its start again at the end",
         {{0, 100, 500}, {100, 50, 20}},
         120,
         30,
         {{0, 70, 530}, {70, 50, 20}, {90, 30, 500}}},
        {"a loop whose fade lies within one stretch",
         {{0, 130, 0}},
         100,
         30,
         {{0, 100, 30}, {70, 30, 0}}},
        {"a fade that spans stretches at the start",
         {{0, 10, 400}, {10, 200, 7}},
         150,
         40,
         {{0, 150, 37}, {110, 10, 400}, {120, 30, 7}}},
        {"stretches past the output's end are cut",
         {{0, 60, 0}, {60, 60, 1000}, {120, 60, 2000}},
         100,
         0,
         {{0, 60, 0}, {60, 40, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each stretch a piece, over material of one-frame chunks that
        // names its input frames.
        Plan plan;
        PauseFree material;
        material.chunk_frames = 1;
        for (const Stretch& st : c.stretches) {
            // The piece must take `plan.frames` before it grows: that is where this stretch's
            // chunks begin in the pause-free stream.
            plan.pieces.push_back({plan.frames, st.frames});
            plan.frames += st.frames;
            for (std::int64_t f = 0; f < st.frames; ++f)
                material.chunks.push_back(static_cast<std::uint32_t>(st.input_start + f));
            material.input_frames = std::max(material.input_frames, st.input_start + st.frames);
        }
        std::vector<EditRow> rows;
        add_talker_rows(rows, 3, 1, -2.5, plan, material, {0, c.length, c.loop_fade});
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].stretch, c.rows[i]) << "row " << i;
            EXPECT_EQ(rows[i].talker, 3);
            EXPECT_EQ(rows[i].input, 1u);
            EXPECT_EQ(rows[i].gain_db, -2.5);
        }
    }
}

} // namespace
