// Pitch shifting of a talker's stream: a vowel of known pitch and formants
// comes out at the pitch asked for, with its formants where they were, its
// onset at its frame, the same output however it was fed or read, and as
// many frames as went in.

#include "scramble/PitchShift.h"
#include "scramble/ShiftSegments.h"

#include "support/voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace gorblet::scramble;

namespace {

using namespace testsupport;

constexpr int rate = 44100;
constexpr double f0 = 140;
const Formants formants{700, 1800};

/// `mono` on `channels` channels, the second a little softer.
std::vector<float> interleave(const std::vector<float>& mono, std::size_t channels) {
    std::vector<float> out;
    for (const float v : mono)
        for (std::size_t c = 0; c < channels; ++c)
            out.push_back(c == 0 ? v : 0.8f * v);
    return out;
}

/// The whole input through a shifter, fed in blocks of the sizes given in
/// turn, its output flushed.
std::vector<float> shifted(const std::vector<float>& in, std::size_t channels, double semitones,
                           double formant_percent = 0,
                           const std::vector<std::size_t>& blocks = {4096}) {
    PitchShift shift(rate, static_cast<int>(channels), semitones, formant_percent);
    std::vector<float> out;
    std::vector<float> room;
    const std::size_t frames = in.size() / channels;
    for (std::size_t at = 0, b = 0; at < frames; ++b) {
        const std::size_t n = std::min(blocks[b % blocks.size()], frames - at);
        room.resize(n * channels);
        const std::size_t got = shift.process(in.data() + at * channels, n, room.data());
        EXPECT_LE(got, n);
        out.insert(out.end(), room.begin(),
                   room.begin() + static_cast<std::ptrdiff_t>(got * channels));
        at += n;
    }
    shift.flush(out);
    return out;
}

/// The first frame at which the mean square over 5 ms reaches a quarter of
/// that of the voiced stretch `[from, to)`.
std::size_t onset(const std::vector<float>& mono, std::size_t from, std::size_t to) {
    double steady = 0;
    for (std::size_t i = from; i < to; ++i)
        steady += double{mono[i]} * mono[i];
    steady /= static_cast<double>(to - from);
    const std::size_t window = rate / 200;
    double sum = 0;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        sum += double{mono[i]} * mono[i];
        if (i >= window)
            sum -= double{mono[i - window]} * mono[i - window];
        if (sum / window >= 0.25 * steady)
            return i + 1 - window;
    }
    return mono.size();
}

TEST(PitchShift, MovesThePitchKeepsTheFormantsAndTheOnset) {
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
    const std::size_t silent = rate / 2;
    const std::size_t frames = silent + 3 * rate / 2;
    const std::vector<float> voice = vowel(f0, formants, rate, frames, silent);
    // Measured away from the onset and the end.
    const std::size_t from = silent + rate / 2, count = 8192;
    const double in_f0 = fundamental_hz(voice, from, count, rate);
    const Formants in_peaks = envelope_peaks(voice, from, count, rate);
    const std::size_t in_onset = onset(voice, from, from + count);
    ASSERT_NEAR(in_f0, f0, 1);

    struct Case {
        double semitones;
        std::size_t channels;
    };
    for (const Case c :
         {Case{-3, 2}, Case{-1, 2}, Case{0.5, 2}, Case{2, 2}, Case{3, 2}, Case{-2.5, 1}}) {
        SCOPED_TRACE(std::to_string(c.semitones) + " semitones, " + std::to_string(c.channels) +
                     " channels");
        const std::vector<float> out =
            shifted(interleave(voice, c.channels), c.channels, c.semitones);
        ASSERT_EQ(out.size(), frames * c.channels);
        for (std::size_t ch = 0; ch < c.channels; ++ch) {
            const std::vector<float> mono = channel_of(out, c.channels, ch);
            const double measured = 12 * std::log2(fundamental_hz(mono, from, count, rate) / in_f0);
            EXPECT_NEAR(measured, c.semitones, 0.3) << "channel " << ch;
            // The library keeps the second formant within a few per cent but
            // lets the first follow the pitch a little: by about 12 % at
            // -3 semitones, whatever the fundamental (100 to 220 Hz); without
            // keeping them it would move 19 %.
            const Formants peaks = envelope_peaks(mono, from, count, rate);
            EXPECT_NEAR(peaks.first_hz, in_peaks.first_hz, 0.15 * in_peaks.first_hz)
                << "channel " << ch;
            EXPECT_NEAR(peaks.second_hz, in_peaks.second_hz, 0.1 * in_peaks.second_hz)
                << "channel " << ch;
            const double onset_ms = (static_cast<double>(onset(mono, from, from + count)) -
                                     static_cast<double>(in_onset)) *
                                    1000.0 / rate;
            EXPECT_LE(std::abs(onset_ms), 3.0) << "channel " << ch;
            std::printf("[ measured ] %+.1f st, ch %zu: %+.4f st, F1 %.0f/%.0f Hz, F2 %.0f/%.0f "
                        "Hz, onset %+.2f ms\n",
                        c.semitones, ch, measured - c.semitones, peaks.first_hz, in_peaks.first_hz,
                        peaks.second_hz, in_peaks.second_hz, onset_ms);
        }
    }
}

// Formants moved apart from the pitch: the vowel's resonances move by the
// percent asked for, within a third of it, while its fundamental moves by
// the shift alone. The measure is first held to vowels made with their
// formants moved by known amounts, which it finds within 2 points (a little
// short), so that what is left is the library's: it moves formants a point
// or three further up than asked, and down with the pitch kept (within half
// a semitone) only some 60 % of the way, which is held within a half.
TEST(PitchShift, MovesTheFormantsByTheirOwnAmount) {
    const std::size_t frames = 2 * rate;
    const std::vector<float> voice = vowel(f0, formants, rate, frames);
    const std::size_t from = rate / 2, count = 8192;
    const auto moved_percent = [&](const std::vector<float>& after) {
        return 100 * (envelope_scale(voice, after, from, count, rate) - 1);
    };
    for (const double percent : {15.0, -15.0, 25.0, -12.0, 8.0, -8.0}) {
        const double s = 1 + percent / 100;
        const std::vector<float> made =
            vowel(f0, Formants{formants.first_hz * s, formants.second_hz * s}, rate, frames);
        EXPECT_NEAR(moved_percent(made), percent, 2) << "a vowel made " << percent << " %";
    }
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
    const double in_f0 = fundamental_hz(voice, from, count, rate);
    struct Case {
        double semitones;
        double percent;
    };
    for (const Case c : {Case{0, 15}, Case{0, -15}, Case{2, -15}, Case{-2, -15}, Case{2, 18},
                         Case{-3, -12}, Case{1, 25}, Case{-1, 8}, Case{3, -30}}) {
        SCOPED_TRACE(std::to_string(c.semitones) + " semitones, " + std::to_string(c.percent) +
                     " %");
        const std::vector<float> out = shifted(interleave(voice, 2), 2, c.semitones, c.percent);
        const std::vector<float> mono = channel_of(out, 2, 0);
        const double measured = 12 * std::log2(fundamental_hz(mono, from, count, rate) / in_f0);
        EXPECT_NEAR(measured, c.semitones, 0.3);
        const double moved = moved_percent(mono);
        const bool down_pitch_kept = c.percent < 0 && std::abs(c.semitones) < 0.5;
        EXPECT_NEAR(moved, c.percent, std::abs(c.percent) / (down_pitch_kept ? 2 : 3));
        std::printf("[ measured ] %+.1f st %+.1f %%: %+.3f st, formants %+.1f %%\n", c.semitones,
                    c.percent, measured, moved);
    }
}

// The library is fed blocks of its own size, so how the caller splits the
// stream changes nothing, down to the last bit.
TEST(PitchShift, TheOutputDependsOnTheInputAloneNotOnItsBlocks) {
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
    const std::vector<float> in = interleave(vowel(180, formants, rate, rate, 1000), 2);
    const std::vector<float> once = shifted(in, 2, 1.5, 0, {1u << 20});
    EXPECT_EQ(once.size(), in.size());
    EXPECT_TRUE(shifted(in, 2, 1.5, 0, {1, 7, 1000, 4096, 333}) == once);
    EXPECT_TRUE(shifted(in, 2, 1.5) == once);
}

/// Root mean square of interleaved `values[2 * from, 2 * to)`.
double rms(const std::vector<float>& values, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = 2 * from; i < 2 * to; ++i)
        sum += double{values[i]} * values[i];
    return std::sqrt(sum / static_cast<double>(2 * (to - from)));
}

// Shifted in segments, the stream is the whole stream's shift up to its
// first join, keeps its level across the joins, and is the same however
// many threads shift it and however it is read.
TEST(PitchShift, InSegmentsTheStreamIsTheSameOnAnyThreads) {
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
    const auto length = static_cast<std::size_t>(std::llround(segment_seconds * rate));
    const std::size_t frames = 2 * length + rate;
    const std::vector<float> in = interleave(vowel(150, formants, rate, frames, 2000), 2);
    const Voice voice{-3, 10};
    const std::vector<float> whole = shifted(in, 2, voice.semitones, voice.formant_percent);
    const SegmentedShift::Source source = [&in] {
        return [&in](std::int64_t first, std::size_t n, float* out) {
            for (std::size_t i = 0; i < 2 * n; ++i) {
                const std::size_t at = 2 * static_cast<std::size_t>(first) + i;
                out[i] = at < in.size() ? in[at] : 0.0f;
            }
        };
    };
    std::vector<std::vector<float>> read;
    for (const int threads : {0, 1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " workers");
        ShiftWorkers workers(threads);
        SegmentedShift segmented(workers, rate, voice, source);
        std::vector<float> out;
        const std::size_t blocks[] = {1, 500, 65536, 3, 20000};
        for (std::size_t at = 0, b = 0; at < frames; ++b) {
            const std::size_t n = std::min(blocks[b % std::size(blocks)], frames - at);
            std::vector<float> part(2 * n);
            segmented.read(part.data(), n);
            out.insert(out.end(), part.begin(), part.end());
            at += n;
        }
        read.push_back(out);
    }
    EXPECT_TRUE(read[1] == read[0]);
    EXPECT_TRUE(read[2] == read[0]);
    const std::vector<float>& out = read[0];
    // The library looks a few thousand frames ahead: the first segment
    // differs from the whole only where it looked past its end.
    EXPECT_TRUE(std::equal(out.begin(),
                           out.begin() + static_cast<std::ptrdiff_t>(2 * (length - 10000)),
                           whole.begin()));
    for (const std::size_t join : {length, 2 * length}) {
        SCOPED_TRACE("join at " + std::to_string(join));
        const double a = rms(out, join - 2000, join + 2000);
        const double b = rms(whole, join - 2000, join + 2000);
        EXPECT_NEAR(20 * std::log10(a / b), 0, 1);
    }
}

TEST(PitchShift, ZeroSemitonesGivesTheInputAtOnce) {
    const std::vector<float> in = interleave(vowel(f0, formants, rate, 5000), 2);
    PitchShift shift(rate, 2, 0);
    std::vector<float> out(in.size());
    EXPECT_EQ(shift.process(in.data(), 5000, out.data()), 5000u);
    EXPECT_TRUE(out == in);
    shift.flush(out);
    EXPECT_EQ(out.size(), in.size());
}

TEST(PitchShift, AStreamShorterThanTheLibrarysWindowComesOutWhole) {
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
    for (const std::size_t frames : {0u, 1u, 100u, 3000u}) {
        SCOPED_TRACE(frames);
        const std::vector<float> in = interleave(vowel(f0, formants, rate, frames), 2);
        EXPECT_EQ(shifted(in, 2, -2).size(), in.size());
    }
}

} // namespace
