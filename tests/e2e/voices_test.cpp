// Many people from one recording: every talker shifted in pitch by the
// amount the edit list records, its formants kept; the stems, which add up
// to the mix; a channel per talker; and inputs of more than two channels.

#include "cli_support.h"
#include "process.h"

#include "scramble/PitchShift.h"
#include "support/files.h"
#include "support/voice.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using namespace gorblet::scramble;

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace ts = testsupport;

constexpr int rate = 44100;

/// A WAV file as the program writes it, its values on the 16-bit scale.
struct Audio {
    std::size_t channels = 0;
    std::vector<float> values;
    std::size_t frames() const { return values.size() / channels; }
};

std::uint32_t field(const ts::Bytes& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

Audio read_audio(const std::filesystem::path& path) {
    const ts::Bytes b = ts::read_bytes(path);
    Audio a;
    std::size_t bits = 0;
    bool is_float = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at),
                             b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::size_t size = field(b, at + 4, 4);
        if (id == "fmt ") {
            const std::uint32_t tag = field(b, at + 8, 2);
            a.channels = field(b, at + 10, 2);
            bits = field(b, at + 22, 2);
            is_float = tag == 3 || (tag == 0xFFFE && field(b, at + 32, 2) == 3);
        } else if (id == "data") {
            const std::size_t width = bits / 8;
            for (std::size_t i = at + 8; i + width <= at + 8 + size; i += width) {
                const std::uint32_t v = field(b, i, static_cast<int>(width));
                if (is_float) {
                    float f;
                    std::memcpy(&f, &v, 4);
                    a.values.push_back(f * 32768.0f);
                } else if (width == 2) {
                    a.values.push_back(static_cast<std::int16_t>(v));
                } else {
                    a.values.push_back(static_cast<float>(static_cast<std::int32_t>(v << 8) >> 8) /
                                       256.0f);
                }
            }
        }
        at += 8 + size + (size & 1);
    }
    return a;
}

/// A sustained vowel as 16-bit stereo, both channels alike.
ts::Bytes vowel_wav(double f0_hz, double seconds) {
    const std::vector<float> mono =
        ts::vowel(f0_hz, {700, 1800}, rate, static_cast<std::size_t>(seconds * rate));
    std::vector<std::int16_t> values;
    for (const float v : mono)
        values.insert(values.end(), 2, static_cast<std::int16_t>(std::lround(v * 32767)));
    return ts::canonical(ts::pcm16(values));
}

/// The shift of every talker the edit list's comments record, and the
/// shift of its formants where they record one.
std::vector<double> recorded_shifts(const std::filesystem::path& list,
                                    std::vector<double>* formants = nullptr) {
    std::vector<double> shifts;
    for (const std::string& line : read_edit_list(list).comments) {
        int k = 0;
        double shift = 0, percent = 0;
        const int got = std::sscanf(line.c_str(), "talker %d shift %lf semitones, formants %lf %%",
                                    &k, &shift, &percent);
        if (got >= 2)
            shifts.push_back(shift);
        if (got == 3 && formants)
            formants->push_back(percent);
    }
    return shifts;
}

/// The numbers that follow every `"key":` in a report.
std::vector<double> reported(const std::string& report, const std::string& key) {
    std::vector<double> values;
    const std::string quoted = "\"" + key + "\":";
    for (std::size_t at = report.find(quoted); at != std::string::npos;
         at = report.find(quoted, at + 1))
        values.push_back(std::stod(report.substr(at + quoted.size())));
    return values;
}

std::vector<float> mono_of(const Audio& a) {
    return ts::channel_of(a.values, a.channels, 0);
}

void need_rubber_band() {
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
}

struct VoiceCase {
    std::string name;
    std::string seed;
    std::string most;
    /// --formants and --voice-bank, when not empty.
    std::string formants = {};
    std::string bank = {};
};

class Voices : public ::testing::TestWithParam<VoiceCase> {};

// The fundamental of each stem, measured over a steady stretch, moves by the
// shift recorded for its talker, within the most asked for; its spectral
// envelope stays where the input's is.
TEST_P(Voices, ShiftEachTalkerByItsRecordedAmountKeepingTheFormants) {
    need_rubber_band();
    if (IsSkipped())
        return;
    const VoiceCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_bytes(dir.path() / "vowel.wav", vowel_wav(140, 4));
    std::vector<std::string> args = {
        "--seed",   c.seed,        "-t",  "3",       "-i",       "12",          "--voices",
        c.most,     "--bits",      "32f", "--stems", "stems",    "--edit-list", "list.csv",
        "--report", "report.json", "-o",  "out.wav", "vowel.wav"};
    if (!c.formants.empty())
        args.insert(args.begin(), {"--formants", c.formants});
    if (!c.bank.empty())
        args.insert(args.begin(), {"--voice-bank", c.bank});
    expect_success(cli(dir.path(), args));
    std::vector<double> formants;
    const std::vector<double> shifts = recorded_shifts(dir.path() / "list.csv", &formants);
    ASSERT_EQ(shifts.size(), 3u);
    ASSERT_EQ(formants.size(), c.formants.empty() ? 0u : 3u);
    // The report gives the same shifts, talker by talker.
    const std::string report = ts::read_file(dir.path() / "report.json");
    EXPECT_EQ(reported(report, "shift_semitones"), shifts);
    EXPECT_EQ(reported(report, "formant_shift_percent"), formants);
    const std::vector<float> in = mono_of(read_audio(dir.path() / "vowel.wav"));
    const std::size_t from = rate, count = 8192;
    const double in_f0 = ts::fundamental_hz(in, from, count, rate);
    const ts::Formants in_peaks = ts::envelope_peaks(in, from, count, rate);
    const double most = std::stod(c.most);
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE("talker " + std::to_string(k + 1));
        EXPECT_LE(std::abs(shifts[k]), most);
        char name[32];
        std::snprintf(name, sizeof name, "talker_%02zu.wav", k + 1);
        const std::vector<float> stem = mono_of(read_audio(dir.path() / "stems" / name));
        // The median of a few windows, clear of the fades at the ends and
        // of the odd join that falls inside one.
        std::vector<double> measured;
        for (std::size_t at = rate / 2; at + count < stem.size() - rate / 2; at += count)
            measured.push_back(12 * std::log2(ts::fundamental_hz(stem, at, count, rate) / in_f0));
        std::nth_element(measured.begin(),
                         measured.begin() + static_cast<std::ptrdiff_t>(measured.size() / 2),
                         measured.end());
        EXPECT_NEAR(measured[measured.size() / 2], shifts[k], 0.3);
        if (!formants.empty()) {
            // Moved by their own amount, within a third of it and the two
            // points the library lands above it.
            const double moved = 100 * (ts::envelope_scale(in, stem, rate, count, rate) - 1);
            EXPECT_NEAR(moved, formants[k], std::abs(formants[k]) / 3 + 2);
            std::printf("[ measured ] talker %zu: formants %+.2f %%, measured %+.1f %%\n", k + 1,
                        formants[k], moved);
            continue;
        }
        // Rubber Band lets the first formant follow the pitch a little (by
        // up to about 16 % at -4.5 semitones, which alone would move it
        // 23 %), the second hardly at all.
        const ts::Formants peaks = ts::envelope_peaks(stem, rate, count, rate);
        EXPECT_NEAR(peaks.first_hz, in_peaks.first_hz, 0.2 * in_peaks.first_hz);
        EXPECT_NEAR(peaks.second_hz, in_peaks.second_hz, 0.1 * in_peaks.second_hz);
        std::printf("[ measured ] seed %s S %s talker %zu: shift %+.2f, measured %+.3f, F1 "
                    "%.0f/%.0f F2 %.0f/%.0f\n",
                    c.seed.c_str(), c.most.c_str(), k + 1, shifts[k], measured[measured.size() / 2],
                    peaks.first_hz, in_peaks.first_hz, peaks.second_hz, in_peaks.second_hz);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Babble, Voices,
    ::testing::Values(VoiceCase{"seed 1, 1 semitone", "1", "1"},
                      VoiceCase{"seed 7, 3 semitones", "7", "3"},
                      VoiceCase{"seed 1234, 3 semitones", "1234", "3"},
                      VoiceCase{"seed 99, 6 semitones", "99", "6"},
                      VoiceCase{"seed 5, 12 semitones", "5", "12"},
                      VoiceCase{"seed 3, 2 semitones, formants 20", "3", "2", "20"},
                      VoiceCase{"seed 7, 3 semitones, a bank of 5", "7", "3", "", "5"},
                      VoiceCase{"seed 4, 4 semitones, a bank of 3 with "
                                "formants 15",
                                "4", "4", "15", "3"}),
    ByName());

// A talker made again under --voices 0 is the same file as without the
// option, byte for byte.
TEST(Babble, VoicesZeroChangeNothing) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    std::vector<std::string> args = {"--seed", "4", "-t", "3", "-l", "5", "--loop", "talk.wav"};
    expect_success(cli(dir.path(), args));
    const std::string plain = ts::read_file(dir.path() / "talk_out.wav");
    args.insert(args.end(), {"--voices", "0"});
    expect_success(cli(dir.path(), args));
    EXPECT_EQ(ts::read_file(dir.path() / "talk_out.wav"), plain);
}

/// A step of 32-bit float at full scale, on the 16-bit scale.
constexpr float float_step = 1.0f / 256;

struct StemCase {
    std::string name;
    std::vector<std::string> args;
    /// How far the sum of the stems may lie from the mix, per talker.
    float step;
};

class Stems : public ::testing::TestWithParam<StemCase> {};

// Added up in talker order, the stems are the mix: within the rounding of
// each stem, in 16 or 24 bits or in floating point, where the level's gain
// goes on the mix's sum and on each stem apart.
TEST_P(Stems, AddUpToTheMix) {
    const StemCase& c = GetParam();
    const bool voices = std::find(c.args.begin(), c.args.end(), "--voices") != c.args.end();
    if (voices)
        need_rubber_band();
    if (IsSkipped())
        return;
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    std::vector<std::string> args = {"--seed", "8", "-t", "3", "-l", "4", "--stems", "s/t"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "mix.wav", "talk.wav"});
    expect_success(cli(dir.path(), args));
    const Audio mix = read_audio(dir.path() / "mix.wav");
    ASSERT_EQ(ts::list_dir(dir.path() / "s" / "t"),
              (std::vector<std::string>{"talker_01.wav", "talker_02.wav", "talker_03.wav"}));
    std::vector<float> sum(mix.values.size(), 0.0f);
    for (const std::string& name : ts::list_dir(dir.path() / "s" / "t")) {
        const Audio stem = read_audio(dir.path() / "s" / "t" / name);
        ASSERT_EQ(stem.channels, mix.channels);
        ASSERT_EQ(stem.values.size(), mix.values.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += stem.values[i];
    }
    float worst = 0;
    for (std::size_t i = 0; i < sum.size(); ++i)
        worst = std::max(worst, std::abs(sum[i] - mix.values[i]));
    EXPECT_LE(worst, 3 * c.step);
}

INSTANTIATE_TEST_SUITE_P(
    Babble, Stems,
    ::testing::Values(
        StemCase{"32f", {"--bits", "32f"}, float_step},
        StemCase{"32f panned loop", {"--bits", "32f", "--spread", "0.8", "--loop"}, float_step},
        StemCase{"32f voices loop", {"--bits", "32f", "--voices", "2", "--loop"}, float_step},
        StemCase{"16 bits", {}, 1},
        StemCase{"24 bits mono", {"--bits", "24", "--channels", "1"}, 1.0f / 256},
        StemCase{"16 bits a channel each", {"--channels", "2", "--layout", "talkers"}, 1}),
    ByName());

// Shifted once, kept for the write after the level was found: the mix
// without stems is the mix of the run with them.
TEST(Babble, AShiftedMixIsTheSameWithStemsOrWithout) {
    need_rubber_band();
    if (IsSkipped())
        return;
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const std::vector<std::string> args = {"--seed",   "6", "-t",     "3",      "-l",  "3",
                                           "--voices", "4", "--loop", "--bits", "32f", "talk.wav"};
    std::vector<std::string> alone = args, with_stems = args;
    alone.insert(alone.end(), {"-o", "alone.wav"});
    with_stems.insert(with_stems.end(), {"-o", "stems.wav", "--stems", "s"});
    expect_success(cli(dir.path(), alone));
    expect_success(cli(dir.path(), with_stems));
    const Audio a = read_audio(dir.path() / "alone.wav");
    const Audio b = read_audio(dir.path() / "stems.wav");
    ASSERT_EQ(a.values.size(), b.values.size());
    float worst = 0, peak = 0;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        worst = std::max(worst, std::abs(a.values[i] - b.values[i]));
        peak = std::max(peak, std::abs(a.values[i]));
    }
    EXPECT_GT(peak, 1000);
    EXPECT_LE(worst, 0.01f);
}

// Talker k alone on channel ((k - 1) mod N) + 1: its stem holds nothing
// elsewhere, and each channel of the mix is the sum of its talkers.
TEST(Babble, ALayoutOfTalkersPutsEachOnItsChannel) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    expect_success(cli(dir.path(),
                       {"--seed", "2", "-t", "5", "-l", "3", "--channels", "3", "--layout",
                        "talkers", "--bits", "32f", "--stems", "s", "-o", "ring.wav", "talk.wav"}));
    const Audio mix = read_audio(dir.path() / "ring.wav");
    ASSERT_EQ(mix.channels, 3u);
    std::vector<float> sum(mix.values.size(), 0.0f);
    for (std::size_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE("talker " + std::to_string(k));
        const Audio stem = read_audio(dir.path() / "s" / ("talker_0" + std::to_string(k) + ".wav"));
        ASSERT_EQ(stem.channels, 3u);
        const std::size_t own = (k - 1) % 3;
        double energy = 0;
        for (std::size_t i = 0; i < stem.values.size(); ++i) {
            if (i % 3 == own)
                energy += double{stem.values[i]} * stem.values[i];
            else
                ASSERT_EQ(stem.values[i], 0.0f) << "value " << i;
            sum[i] += stem.values[i];
        }
        EXPECT_GT(energy, 0);
    }
    // Two talkers at most on a channel, each stem rounded on its own.
    ASSERT_EQ(sum.size(), mix.values.size());
    for (std::size_t i = 0; i < sum.size(); ++i)
        ASSERT_NEAR(sum[i], mix.values[i], 2 * float_step) << "value " << i;
}

// A run that fails writes no stem and leaves no folder of them; a stem that
// cannot be written is refused before any work.
TEST(Babble, StemsAreWrittenWithTheMixOrNotAtAll) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    std::vector<std::uint8_t> silence(4 * 44100, 0);
    ts::write_bytes(dir.path() / "quiet.wav", ts::canonical(silence));
    RunResult r = cli(dir.path(), {"--seed", "1", "-t", "2", "--stems", "new/stems", "-o",
                                   "out.wav", "talk.wav", "quiet.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.wav"));

    ts::write_file(dir.path() / "file", "x");
    r = cli(dir.path(), {"--seed", "1", "--stems", "file", "talk.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("file"));
    EXPECT_THAT(r.err, HasSubstr("Not a directory"));
    std::filesystem::create_directory(dir.path() / "s");
    std::filesystem::create_directory(dir.path() / "s" / "talker_01.wav");
    r = cli(dir.path(), {"--seed", "1", "--stems", "s", "talk.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("talker_01.wav: Is a directory"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "talk_out.wav"));
#ifdef GORBLET_HAVE_SNDFILE
    // FLAC stems beside a FLAC mix.
    expect_success(cli(dir.path(), {"--seed", "1", "-t", "2", "-l", "2", "--stems", "f", "-o",
                                    "mix.flac", "talk.wav"}));
    EXPECT_EQ(ts::list_dir(dir.path() / "f"),
              (std::vector<std::string>{"talker_01.flac", "talker_02.flac"}));
#endif
}

/// Two seconds of six channels, channel c (from 1) a steady c x 1000.
ts::Bytes six_channels() {
    std::vector<std::int16_t> values;
    for (std::size_t i = 0; i < 2 * 44100; ++i)
        for (std::int16_t c = 1; c <= 6; ++c)
            values.push_back(static_cast<std::int16_t>(1000 * c));
    return ts::fmt_and_data(ts::extensible_body(1, 6, 44100, 16, 16), ts::pcm16(values));
}

// Of more channels than two the first two are read, as one warning per
// input says; --input-channel reads one channel of every input, to both
// sides, and refuses an input without it.
TEST(Babble, InputsOfMoreChannelsWarnOrGiveTheChannelAsked) {
    ts::ScratchFolder dir;
    ts::write_bytes(dir.path() / "six.wav", six_channels());
    struct Case {
        std::vector<std::string> extra;
        std::int16_t left;
        std::int16_t right;
        bool warns;
    };
    for (const Case& c :
         {Case{{}, 1000, 2000, true}, Case{{"--input-channel", "4"}, 4000, 4000, false}}) {
        std::vector<std::string> args = {"--seed", "1",       "--fade",  "0",
                                         "-o",     "out.wav", "six.wav", "six.wav"};
        args.insert(args.begin(), c.extra.begin(), c.extra.end());
        const RunResult r = cli(dir.path(), args);
        expect_success(r);
        const std::string warning =
            "six.wav has 6 channels; only the first two are read (--input-channel C reads "
            "channel C alone)";
        std::size_t warnings = 0;
        for (std::size_t at = r.err.find(warning); at != std::string::npos;
             at = r.err.find(warning, at + 1))
            ++warnings;
        EXPECT_EQ(warnings, c.warns ? 2u : 0u) << r.err;
        // Two talkers of one steady input, brought to -26 dBFS: the ratio of
        // the channels is the input's.
        const Audio out = read_audio(dir.path() / "out.wav");
        ASSERT_EQ(out.channels, 2u);
        const float l = out.values[2 * 1000], r2 = out.values[2 * 1000 + 1];
        EXPECT_NEAR(r2 / l, static_cast<float>(c.right) / static_cast<float>(c.left), 0.01);
    }
    const RunResult r = cli(dir.path(), {"--input-channel", "7", "six.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("six.wav has 6 channels, so no channel 7 to read"));
}

} // namespace
} // namespace e2e
