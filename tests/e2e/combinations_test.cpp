// Babble under a target made as any other babble: of shifted voices, with
// its stems, with a channel per talker. Each combination is checked in the
// files it writes: the mixture is the clean target plus the noise, the stems
// add up to the noise, the target lies on its own channels only, and the SNR
// the files hold is the one asked for, its powers summed over the channels.

#include "cli_support.h"

#include "run/RunInternal.h"
#include "scramble/PitchShift.h"
#include "support/audio_file.h"
#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace ts = testsupport;

struct Combination {
    std::string name;
    std::vector<std::string> args;
    /// Talkers whose stems are written; 0 for none.
    int stems = 0;
    /// The channels (from 0) the target is alone on; empty: all of them.
    std::vector<std::size_t> target_on;
    bool shifts = false;
};

class OntoCombined : public ::testing::TestWithParam<Combination> {};

TEST_P(OntoCombined, WritesFilesThatAddUpAtTheSnrAskedFor) {
    const Combination& c = GetParam();
    if (c.shifts && !gorblet::scramble::pitch_shift_available())
        GTEST_SKIP() << "this build cannot shift voices";
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_bytes(dir.path() / "target.wav", ts::canonical(ts::pcm16(ts::speech_like(2.5, 7))));
    const double snr = 3;
    std::vector<std::string> args = {"--seed",      "5",         "--onto",       "target.wav",
                                     "--snr",       "3",         "--snr-method", "whole",
                                     "--lead-in",   "0.5",       "--noise-out",  "noise.wav",
                                     "--clean-out", "clean.wav", "-o",           "mix.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("talk.wav");
    expect_success(cli(dir.path(), args));

    const ts::Audio mix = ts::read_audio(dir.path() / "mix.wav");
    const ts::Audio clean = ts::read_audio(dir.path() / "clean.wav");
    const ts::Audio noise = ts::read_audio(dir.path() / "noise.wav");
    ASSERT_GT(mix.frames(), 0u);
    ASSERT_EQ(clean.values.size(), mix.values.size());
    ASSERT_EQ(noise.values.size(), mix.values.size());
    const auto channels = static_cast<std::size_t>(mix.channels);
    const double step = mix.is_float ? 1e-3 : 1.0;
    for (std::size_t i = 0; i < mix.values.size(); ++i)
        ASSERT_NEAR(mix.values[i], clean.values[i] + noise.values[i], step) << "value " << i;

    // The target alone on its channels, silent on the others and outside
    // its span; the SNR over its span, every channel counted.
    const std::size_t start = 22050;
    const std::size_t frames = static_cast<std::size_t>(2.5 * 44100);
    double target = 0;
    double babble = 0;
    std::vector<double> per_channel(channels, 0.0);
    for (std::size_t f = 0; f < mix.frames(); ++f)
        for (std::size_t ch = 0; ch < channels; ++ch) {
            const double t = clean.at(f, ch);
            const bool inside = f >= start && f < start + frames;
            if (!inside) {
                ASSERT_EQ(t, 0) << "frame " << f << " channel " << ch;
            }
            per_channel[ch] += t * t;
            if (inside) {
                target += t * t;
                babble += noise.at(f, ch) * noise.at(f, ch);
            }
        }
    for (std::size_t ch = 0; ch < channels; ++ch) {
        const bool on = c.target_on.empty() ||
                        std::find(c.target_on.begin(), c.target_on.end(), ch) != c.target_on.end();
        if (on)
            EXPECT_GT(per_channel[ch], 0) << "channel " << ch;
        else
            EXPECT_EQ(per_channel[ch], 0) << "channel " << ch;
    }
    EXPECT_NEAR(10 * std::log10(target / babble), snr, 0.05);

    // Each stem rounded on its own: their sum within half a step each of
    // the noise.
    if (c.stems > 0) {
        std::vector<double> sum(noise.values.size(), 0.0);
        for (int k = 1; k <= c.stems; ++k) {
            const ts::Audio stem =
                ts::read_audio(dir.path() / "stems" / ("talker_0" + std::to_string(k) + ".wav"));
            ASSERT_EQ(stem.values.size(), sum.size()) << "talker " << k;
            for (std::size_t i = 0; i < sum.size(); ++i)
                sum[i] += stem.values[i];
        }
        const double tolerance = mix.is_float ? 1e-2 : 0.5 * (c.stems + 1);
        for (std::size_t i = 0; i < sum.size(); ++i)
            ASSERT_NEAR(sum[i], noise.values[i], tolerance) << "value " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Babble, OntoCombined,
    ::testing::Values(
        Combination{"shifted voices", {"-t", "3", "--voices", "3"}, 0, {}, true},
        Combination{"stems", {"-t", "3", "--stems", "stems"}, 3, {}, false},
        Combination{"shifted voices and their stems, mono",
                    {"-t", "3", "--voices", "2", "--stems", "stems", "--channels", "1"},
                    3,
                    {},
                    true},
        Combination{"a channel per talker",
                    {"-t", "4", "--layout", "talkers", "--channels", "4"},
                    0,
                    {0},
                    false},
        Combination{
            "the target on channels 2 and 4",
            {"-t", "4", "--layout", "talkers", "--channels", "4", "--target-channel", "2,4"},
            0,
            {1, 3},
            false},
        Combination{"a ring of shifted voices with stems in 32f",
                    {"-t", "3", "--layout", "talkers", "--channels", "3", "--voices", "2",
                     "--stems", "stems", "--bits", "32f", "--target-channel", "3"},
                    3,
                    {2},
                    true}),
    ByName());

struct StemsBeside {
    std::string name;
    std::vector<std::string> args;
    bool shifts = false;
    bool loudness = false;
};

class MixWithStems : public ::testing::TestWithParam<StemsBeside> {};

// The talkers' sum is the bus's own: asking for their stems beside it
// changes no byte of the output, however the level is set, the talkers
// placed or the babble put under a target.
TEST_P(MixWithStems, IsTheMixWithout) {
    const StemsBeside& c = GetParam();
    if (c.shifts && !gorblet::scramble::pitch_shift_available())
        GTEST_SKIP() << "this build cannot shift voices";
    if (c.loudness && !gorblet::run::loudness_supported())
        GTEST_SKIP() << "this build cannot measure loudness";
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_bytes(dir.path() / "target.wav", ts::canonical(ts::pcm16(ts::speech_like(2.5, 7))));
    std::vector<std::string> args = {"--seed", "11"};
    if (std::find(c.args.begin(), c.args.end(), "--onto") == c.args.end())
        args.insert(args.end(), {"-l", "3"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> alone = args;
    alone.insert(alone.end(), {"-o", "alone.wav", "talk.wav"});
    std::vector<std::string> with_stems = args;
    with_stems.insert(with_stems.end(), {"--stems", "stems", "-o", "stems.wav", "talk.wav"});
    expect_success(cli(dir.path(), alone));
    expect_success(cli(dir.path(), with_stems));
    const ts::Audio a = ts::read_audio(dir.path() / "alone.wav");
    const ts::Audio b = ts::read_audio(dir.path() / "stems.wav");
    ASSERT_EQ(a.values.size(), b.values.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i)
        differ += a.values[i] != b.values[i] ? 1u : 0u;
    EXPECT_EQ(differ, 0u) << "values of " << a.values.size();
    EXPECT_TRUE(ts::read_file(dir.path() / "alone.wav") == ts::read_file(dir.path() / "stems.wav"));
}

INSTANTIATE_TEST_SUITE_P(
    Babble, MixWithStems,
    ::testing::Values(
        StemsBeside{"plain", {"-t", "3"}}, StemsBeside{"one talker", {"-t", "1"}},
        StemsBeside{"at a level", {"-t", "4", "--level", "-20"}},
        StemsBeside{"at a loudness", {"-t", "4", "--lufs", "-23"}, false, true},
        StemsBeside{"mono at a level", {"-t", "3", "--channels", "1", "--level", "-24"}},
        StemsBeside{"spread in a loop", {"-t", "3", "--spread", "0.8", "--loop", "--level", "-22"}},
        StemsBeside{"32f at a level", {"-t", "3", "--bits", "32f", "--level", "-18"}},
        StemsBeside{"a channel per talker",
                    {"-t", "4", "--layout", "talkers", "--channels", "4", "--level", "-20"}},
        StemsBeside{"shifted voices", {"-t", "3", "--voices", "3", "--level", "-20"}, true},
        StemsBeside{"shifted voices, mono",
                    {"-t", "3", "--voices", "2", "--channels", "1", "--level", "-20"},
                    true},
        StemsBeside{"under a target", {"-t", "3", "--onto", "target.wav", "--snr", "0"}},
        StemsBeside{"shifted voices under a target",
                    {"-t", "3", "--voices", "2", "--onto", "target.wav", "--snr", "3"},
                    true}),
    ByName());

} // namespace
} // namespace e2e
