// Babble under a target from the command line: the SNR the written files
// hold, the training triple that adds up, the clip guard that keeps the
// SNR, and the errors of the options and files that go with it.

#include "cli_support.h"

#include "support/audio_file.h"
#include "support/files.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace ts = testsupport;

// The target is built from whole chunks and snr_of steps by the same length at this rate, so a
// chunk is either all tone or all pause.
constexpr int chunk = 1764; // 40 ms at 44100 Hz

// A stream's default format drops trailing zeros: 10.0 becomes "10" and 0.25 stays "0.25", as a
// user would type them. It keeps six significant digits, which is enough for the values in the
// cases.
std::string text_of(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

using ts::Audio;
using ts::read_audio;

/// A mono target of 60 chunks: a tone at `amplitude`, with ten chunks of
/// silence in the middle that pause removal leaves out.
ts::Bytes target_wav(double amplitude) {
    std::vector<std::int16_t> v;
    for (int i = 0; i < 60 * chunk; ++i) {
        // With 1764 frames to a chunk, the pause runs from frame 44100 up to, but not including,
        // frame 61740 of 105840. The whole target lasts 2.4 seconds.
        const bool pause = i >= 25 * chunk && i < 35 * chunk;
        // The amplitude must not exceed 32767, or the rounded value would not fit the 16-bit
        // sample. The loudest target in these tests uses 32000.
        v.push_back(pause ? std::int16_t{0}
                          : static_cast<std::int16_t>(std::lround(
                                amplitude * std::sin(2 * std::numbers::pi * 440 * i / 44100.0))));
    }
    // Format 1 is integer PCM, here with one channel at 44100 Hz and 16 bits.
    return ts::fmt_and_data(ts::fmt_body(1, 1, 44100, 16), ts::pcm16(v));
}

// The two inputs of a run in a scratch folder of their own. The amplitude chooses the kind of
// test: the default 8000 leaves wide headroom, while 32000 lies so close to full scale that babble
// louder than the target must push the mixture over it. The program runs with path() as its
// folder, so names in the arguments are relative to it.
class Folder {
public:
    explicit Folder(double target_amplitude = 8000) {
        ts::write_file(dir.path() / "talk.wav", talk());
        ts::write_bytes(dir.path() / "target.wav", target_wav(target_amplitude));
    }
    const std::filesystem::path& path() const { return dir.path(); }
    Audio audio(const std::string& name) const { return read_audio(dir.path() / name); }
    bool has(const std::string& name) const { return std::filesystem::exists(dir.path() / name); }

private:
    ts::ScratchFolder dir;
};

/// The SNR the files hold: the clean file's power over the target's sound
/// (its chunks whose peak lies above `threshold`, the default one for a
/// target at its own level) against the
/// power of mixture minus clean over the target's span.
double snr_of(const Audio& mix, const Audio& clean, std::size_t start, std::size_t frames,
              std::size_t chunk_frames, double threshold = 1638) {
    // Values are interleaved, so a frame number times the channel count gives the index of that
    // frame's first value.
    const auto c = static_cast<std::size_t>(mix.channels);
    double target = 0;
    double babble = 0;
    std::size_t sound = 0;
    // The last chunk may be shorter than the rest. The std::min here and below keeps the sums and
    // the count inside the target's span.
    for (std::size_t f0 = start; f0 < start + frames; f0 += chunk_frames) {
        double peak = 0;
        double sum = 0;
        for (std::size_t i = f0 * c; i < std::min(f0 + chunk_frames, start + frames) * c; ++i) {
            peak = std::max(peak, std::abs(clean.values[i]));
            sum += clean.values[i] * clean.values[i];
            // What is left after taking the clean file from the mixture is the babble. It is
            // summed in each chunk, the target's pauses included.
            const double n = mix.values[i] - clean.values[i];
            babble += n * n;
        }
        // A chunk counts whole or not at all, judged by its loudest value in any channel. A tone
        // at 8000 passes the default threshold easily, and the silent chunks stay at zero.
        if (peak > threshold) {
            target += sum;
            sound += (std::min(f0 + chunk_frames, start + frames) - f0) * c;
        }
    }
    // The two powers are means over different counts: the target's over its sounding chunks, the
    // babble's over the whole span. With 50 of 60 chunks sounding, dividing both by the span would
    // read 10 log10(50/60), about 0.8 dB, too low. If no chunk passed the threshold, 0/0 would
    // give NaN, which fails EXPECT_NEAR.
    return 10 * std::log10((target / static_cast<double>(sound)) /
                           (babble / static_cast<double>(frames * c)));
}

/// mixture = clean + noise: exactly as floats add in 32f, within a step
/// (one each way for the two roundings) in 16 and 24 bits.
void expect_adds_up(const Audio& mix, const Audio& clean, const Audio& noise) {
    // The loop below indexes all three by the mixture's size, so unequal lengths must stop the
    // helper here.
    ASSERT_EQ(clean.values.size(), mix.values.size());
    ASSERT_EQ(noise.values.size(), mix.values.size());
    // Values are on the 16-bit scale whatever the file's depth, so one step of a 24-bit file is
    // 1/256. For instance, clean 10.4 and noise 20.4 round to 10 and 20, while their sum 30.8
    // rounds to 31: one step off, and still right.
    const double step = mix.bits == 24 ? 1.0 / 256 : 1.0;
    std::size_t off = 0;
    for (std::size_t i = 0; i < mix.values.size(); ++i) {
        if (mix.is_float) {
            // The sum is taken in float, not in the double values, because the promise is that a
            // reader adding the two float files gets the mixture bit for bit.
            if (mix.floats[i] != clean.floats[i] + noise.floats[i])
                ++off;
        } else if (std::abs(mix.values[i] - clean.values[i] - noise.values[i]) > step) {
            ++off;
        }
    }
    // Mismatches are counted and reported once, since a wrong file could otherwise print a failure
    // for each of its values.
    EXPECT_EQ(off, 0u) << "values that do not add up, of " << mix.values.size();
}

// One SNR, the seconds of lead before and after the target, and further arguments for the output
// format.
struct SnrCase {
    std::string name;
    double snr;
    double lead_in;
    double lead_out;
    std::vector<std::string> format;
    // This has to agree with any --rate in the format arguments: the test works out lengths and
    // chunk sizes from it and does not read the arguments.
    int rate = 44100;
};

class OntoSnr : public ::testing::TestWithParam<SnrCase> {};

// One run writes mixture, clean and noise. The test checks the length, then the SNR over the
// target's span, then that the parts add up, and last that the clean file is the target itself at
// one constant gain.
TEST_P(OntoSnr, TheFilesHoldTheSnrAndAddUp) {
    const SnrCase& c = GetParam();
    const Folder in;
    std::vector<std::string> args = {"--seed",      "3",
                                     "-t",          "3",
                                     "--onto",      "target.wav",
                                     "--snr",       text_of(c.snr),
                                     "--lead-in",   text_of(c.lead_in),
                                     "--lead-out",  text_of(c.lead_out),
                                     "--noise-out", "noise.wav",
                                     "--clean-out", "clean.wav",
                                     "-o",          "mix.wav"};
    args.insert(args.end(), c.format.begin(), c.format.end());
    args.push_back("talk.wav");
    const RunResult r = cli(in.path(), args);
    expect_success(r);

    const Audio mix = in.audio("mix.wav");
    const Audio clean = in.audio("clean.wav");
    const Audio noise = in.audio("noise.wav");
    // Seconds become the nearest whole frame: half a second at 44100 Hz is 22050 frames, and 1.25
    // seconds are 55125.
    const auto lead = static_cast<std::size_t>(std::llround(c.lead_in * c.rate));
    // The multiplication comes before the division, as 16000 / 44100 in whole numbers would be 0.
    // At 16000 Hz the 105840 frames become exactly 38400.
    const auto frames =
        static_cast<std::size_t>(60 * chunk) * static_cast<std::size_t>(c.rate) / 44100;
    EXPECT_EQ(mix.frames(),
              lead + frames + static_cast<std::size_t>(std::llround(c.lead_out * c.rate)));
    // The rate divided by 25 is 40 ms at either rate: 1764 frames at 44100 Hz and 640 at 16000 Hz.
    EXPECT_NEAR(snr_of(mix, clean, lead, frames, static_cast<std::size_t>(c.rate / 25)), c.snr,
                0.1);
    expect_adds_up(mix, clean, noise);
    // Silence around the target, and the target as it is, brought down
    // only when the mixture would clip.
    const auto ch = static_cast<std::size_t>(mix.channels);
    for (std::size_t i = 0; i < lead * ch; ++i)
        ASSERT_EQ(clean.values[i], 0) << "value " << i;
    // At another rate the target has been resampled, and its frames no longer line up with those
    // of the file read here.
    if (c.rate == 44100) {
        const Audio target = read_audio(in.path() / "target.wav");
        double products = 0;
        double squares = 0;
        // The gain is a least-squares fit, the sum of clean times target over the sum of target
        // squared. A clean file at exactly half the target's level gives 0.5. The target is mono,
        // so the first channel of the clean file is compared with it.
        for (std::size_t f = 0; f < frames; ++f) {
            products += clean.values[(lead + f) * ch] * target.values[f];
            squares += target.values[f] * target.values[f];
        }
        const double gain = products / squares;
        // A run that warned of clipping may have lowered the target. Without that warning the gain
        // has to be 1.
        if (r.err.find("would clip") == std::string::npos) {
            EXPECT_NEAR(gain, 1, 1e-4);
        }
        // The tolerance follows the output's own resolution: one step for the integer formats and
        // a small fixed margin for float.
        const double step = mix.bits == 24 ? 1.0 / 256 : mix.is_float ? 1e-2 : 1.0;
        // Every 97th frame is enough to catch a shift or a change of gain along the way, in tone
        // and pause alike.
        for (std::size_t f = 0; f < frames; f += 97)
            ASSERT_NEAR(clean.values[(lead + f) * ch], gain * target.values[f], step)
                << "frame " << f;
    }
}

// The cases cover all three bit depths and SNRs on both sides of zero. The 16 kHz case passes the
// rate twice, once to the program and once to the test, and leaves out the comparison frame by
// frame.
INSTANTIATE_TEST_SUITE_P(
    Babble, OntoSnr,
    ::testing::Values(SnrCase{"plus 10 dB, 16 bits", 10, 0, 0, {}},
                      SnrCase{"5 dB after half a second, 24 bits", 5, 0.5, 0.25, {"--bits", "24"}},
                      SnrCase{"minus 10 dB after 1.25 s, 32f", -10, 1.25, 0, {"--bits", "32f"}},
                      SnrCase{"minus 5 dB, mono at 16 kHz, 32f",
                              -5,
                              0.3,
                              0.3,
                              {"--rate", "16000", "--channels", "1", "--bits", "32f"},
                              16000}),
    ByName());

TEST(Babble, OntoALevelSetsTheMixtureAndKeepsTheSnr) {
    const Folder in;
    expect_success(cli(in.path(), {"--seed", "4", "-t", "4", "--onto", "target.wav", "--snr", "3",
                                   "--level", "-30", "--clean-out", "clean.wav", "--report",
                                   "r.json", "-o", "mix.wav", "talk.wav"}));
    // The report records the target, the SNR asked for and measured, and
    // the target brought down with the babble.
    const std::string report = ts::read_file(in.path() / "r.json");
    // The match ends at the minus sign: the exact gain does not matter, only that the target was
    // turned down.
    EXPECT_THAT(report,
                HasSubstr("\"target\":{\"path\":\"target.wav\",\"start_frame\":0,\"gain_db\":-"));
    EXPECT_THAT(report, HasSubstr("\"snr_asked_db\":3,\"snr_measured_db\":"));
    EXPECT_THAT(report, HasSubstr("\"clean_out\":\"clean.wav\"}"));
    const Audio mix = in.audio("mix.wav");
    double sum = 0;
    for (const double v : mix.values)
        sum += v * v;
    // The level is the RMS of all the mixture's values against 32768, so -30 dB means an RMS of
    // about 1036. At that level the target's tone can fall below the default threshold of snr_of,
    // so the check after this passes 0 instead.
    EXPECT_NEAR(20 * std::log10(std::sqrt(sum / static_cast<double>(mix.values.size())) / 32768),
                -30, 0.05);
    // Its pauses are silent however low the target comes.
    EXPECT_NEAR(snr_of(mix, in.audio("clean.wav"), 0, 60 * chunk, chunk, 0), 3, 0.1);
}

// The first run has to fail and leave nothing. The level named in its message is then used in a
// second run, which must succeed without any talk of clipping.
TEST(Babble, OntoAMixtureThatWouldClipIsRefusedNamingTheLevelThatFits) {
    const std::vector<std::string> args = {
        "--seed",      "5",     "-t",          "3",         "--onto",      "target.wav",
        "--snr",       "-6",    "--noise-out", "noise.wav", "--clean-out", "clean.wav",
        "--edit-list", "e.csv", "--report",    "r.json",    "-o",          "mix.wav"};
    for (const char* bits : {"16", "24"}) {
        SCOPED_TRACE(bits);
        const Folder in(32000);
        std::vector<std::string> refused = args;
        // The input stays the last argument, and the second run relies on that to insert --level
        // just before it.
        refused.insert(refused.end(), {"--bits", bits, "talk.wav"});
        const RunResult r = cli(in.path(), refused);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_THAT(r.err, HasSubstr("the mixture under target.wav would clip"));
        // The refusal must come before any of the five files asked for is left in the folder, the
        // edit list and the report included.
        for (const char* name : {"mix.wav", "noise.wav", "clean.wav", "e.csv", "r.json"})
            EXPECT_FALSE(in.has(name)) << name;
        // The level it names fits.
        const std::size_t at = r.err.find("--level ");
        ASSERT_NE(at, std::string::npos);
        // "--level " is eight characters long, and the number runs up to the next space: from
        // "--level -9.5 fits" this takes "-9.5".
        const std::string level = r.err.substr(at + 8, r.err.find(' ', at + 8) - at - 8);
        std::vector<std::string> fitted = refused;
        fitted.insert(fitted.end() - 1, {"--level", level});
        const RunResult ok = cli(in.path(), fitted);
        expect_success(ok);
        EXPECT_THAT(ok.err, Not(HasSubstr("clip")));
        double peak = 0;
        for (const double v : in.audio("mix.wav").values)
            peak = std::max(peak, std::abs(v));
        // The peak has to lie between -0.3 and -0.1 dB, roughly 31656 to 32393. The lower bound
        // matters as well: a level that fits but is needlessly low would be poor advice.
        EXPECT_LE(20 * std::log10(peak / 32768), -0.1 + 1e-3);
        EXPECT_GT(20 * std::log10(peak / 32768), -0.3);
    }
}

// Float samples can go beyond 1.0, so the run succeeds with a notice where the integer formats are
// refused, and neither the target nor the SNR gives way.
TEST(Babble, OntoAFloatMixtureKeepsTheTargetBeyondFullScale) {
    const Folder in(32000);
    const RunResult r =
        cli(in.path(), {"--seed", "5", "-t", "3", "--onto", "target.wav", "--snr", "-6", "--bits",
                        "32f", "--clean-out", "clean.wav", "-o", "mix.wav", "talk.wav"});
    expect_success(r);
    EXPECT_THAT(r.err, HasSubstr("beyond full scale; kept so in the 32-bit float output"));
    const Audio mix = in.audio("mix.wav");
    const Audio clean = in.audio("clean.wav");
    double peak = 0;
    for (const double v : mix.values)
        peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 32768);
    // The target exactly as it was read.
    const double amplitude = 32000 * std::sin(2 * std::numbers::pi * 440 * 1 / 44100.0);
    // The index equal to the channel count is the first value of frame 1. Frame 0 of a sine is 0
    // at any gain and would prove nothing. The expected value is about 2004.75, rounded to 2005
    // just as target_wav rounded it.
    EXPECT_NEAR(clean.values[static_cast<std::size_t>(clean.channels)], std::round(amplitude),
                1e-3);
    EXPECT_NEAR(snr_of(mix, clean, 0, 60 * chunk, chunk), -6, 0.1);
}

TEST(Babble, OntoAListKeepsItsTargetLevelAtEverySnr) {
    // The fault: the clip guard lowered the target at the low SNRs only.
    const Folder in(20000);
    double first_rms = 0;
    for (const char* snr : {"0", "-10"}) {
        SCOPED_TRACE(snr);
        // Each SNR gets a seed of its own, so the babble differs between the runs and the target's
        // level alone is expected to stay.
        expect_success(cli(in.path(), {"--seed", snr[0] == '-' ? "2" : "1", "-t", "4", "--onto",
                                       "target.wav", "--snr", snr, "--bits", "32f", "--noise-out",
                                       "noise.wav", "-o", "mix.wav", "talk.wav"}));
        const Audio mix = in.audio("mix.wav");
        const Audio noise = in.audio("noise.wav");
        double sum = 0;
        for (std::size_t i = 0; i < mix.values.size(); ++i) {
            // No clean file is asked for here: mixture minus noise gives the target as it went
            // into the mixture.
            const double t = mix.values[i] - noise.values[i];
            sum += t * t;
        }
        const double rms = std::sqrt(sum / static_cast<double>(mix.values.size()));
        // The first pass sets the reference and so compares with itself. The second pass is the
        // real check, and its limit of 0.01 dB allows a change of about 0.1 percent. Zero can
        // stand for "not set yet" because a target with sound has an RMS above it.
        if (first_rms == 0)
            first_rms = rms;
        EXPECT_NEAR(20 * std::log10(rms / first_rms), 0, 0.01);
    }
}

TEST(Babble, OntoClipScaleBringsAMixtureDownWholeWithItsSnr) {
    const Folder in(32000);
    // Float is here too, because --clip scale brings down even an output that could have kept its
    // values beyond full scale.
    for (const char* bits : {"16", "32f"}) {
        SCOPED_TRACE(bits);
        const RunResult r =
            cli(in.path(), {"--seed",     "5",           "-t",          "3",         "--onto",
                            "target.wav", "--snr",       "-6",          "--bits",    bits,
                            "--clip",     "scale",       "--noise-out", "noise.wav", "--clean-out",
                            "clean.wav",  "--edit-list", "e.csv",       "-o",        "mix.wav",
                            "talk.wav"});
        expect_success(r);
        EXPECT_THAT(r.err, HasSubstr("would clip"));
        const Audio mix = in.audio("mix.wav");
        const Audio clean = in.audio("clean.wav");
        double peak = 0;
        for (const double v : mix.values)
            peak = std::max(peak, std::abs(v));
        // The scaled peak must sit just under -0.1 dB, between about 32022 and 32393, so the
        // mixture is brought down as far as needed and hardly further.
        EXPECT_LE(20 * std::log10(peak / 32768), -0.1 + 1e-3);
        EXPECT_GT(20 * std::log10(peak / 32768), -0.2);
        EXPECT_NEAR(snr_of(mix, clean, 0, 60 * chunk, chunk), -6, 0.1);
        expect_adds_up(mix, clean, in.audio("noise.wav"));
        // The edit list tells the target's gain, brought down with the rest.
        const EditList list = read_edit_list(in.path() / "e.csv");
        EXPECT_THAT(list.comments, ::testing::Contains("target target.wav"));
        // AllOf inside Contains asks for one comment line that holds all three texts. Three
        // separate checks would also accept them scattered over different lines.
        EXPECT_THAT(list.comments, ::testing::Contains(::testing::AllOf(
                                       HasSubstr("target at frame 0"), HasSubstr("gain -"),
                                       HasSubstr("snr asked -6.00 dB"))));
        // Standard output cannot be written twice: the mixture is measured
        // before it is written there, to the same values.
        const RunResult piped =
            cli(in.path(), {"--seed", "5", "-t", "3", "--onto", "target.wav", "--snr", "-6",
                            "--bits", bits, "--clip", "scale", "-o", "-", "talk.wav"});
        expect_success(piped);
        EXPECT_THAT(piped.err, HasSubstr("would clip"));
        // Standard output must match the file byte for byte, header included.
        EXPECT_TRUE(piped.out == ts::read_file(in.path() / "mix.wav"));
    }
}

// Arguments that must be refused, with the exit status and a part of the message expected. The
// test itself adds the output and the input.
struct ErrorCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

class OntoRefused : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OntoRefused, WithOneLineAndNothingWritten) {
    const ErrorCase& c = GetParam();
    const Folder in;
    // A valid WAV file that holds nothing but zeros, so the refusal comes from its content and not
    // from its format.
    ts::write_bytes(in.path() / "silent.wav",
                    ts::fmt_and_data(ts::fmt_body(1, 1, 44100, 16), ts::repeat(88200, 0)));
    std::vector<std::string> args = c.args;
    // The output's name is fixed here, and the case that sends the clean file to mix.wav collides
    // with exactly this argument.
    args.insert(args.end(), {"-o", "mix.wav", "talk.wav"});
    const RunResult r = cli(in.path(), args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_FALSE(in.has("mix.wav"));
    EXPECT_FALSE(in.has("noise.wav"));
    EXPECT_FALSE(in.has("clean.wav"));
    // One case names the target itself as the noise output. Building the same bytes again shows
    // that the target was left as it was, in that case and in the others.
    EXPECT_EQ(ts::read_bytes(in.path() / "target.wav"), target_wav(8000));
}

// Options that contradict each other or are out of range end with 2. A missing or silent target
// ends with 1, and so do names that would make one file overwrite another, although those also
// come from the command line.
INSTANTIATE_TEST_SUITE_P(
    Errors, OntoRefused,
    ::testing::Values(
        ErrorCase{"a missing target",
                  {"--onto", "gone.wav", "--snr", "0", "--noise-out", "noise.wav"},
                  1,
                  "gone.wav"},
        ErrorCase{"a target without sound",
                  {"--onto", "silent.wav", "--snr", "0", "--clean-out", "clean.wav"},
                  1,
                  "no sound above the silence threshold in silent.wav"},
        ErrorCase{
            "snr without onto", {"--snr", "0"}, 2, "--snr belongs to a babble under a target"},
        ErrorCase{"noise out without onto", {"--noise-out", "noise.wav"}, 2, "give --onto"},
        ErrorCase{"onto without snr", {"--onto", "target.wav"}, 2, "--onto needs --snr"},
        ErrorCase{"onto with length",
                  {"--onto", "target.wav", "--snr", "0", "-l", "5"},
                  2,
                  "--length cannot go with --onto"},
        ErrorCase{"onto with loop",
                  {"--onto", "target.wav", "--snr", "0", "--loop"},
                  2,
                  "--loop cannot go with --onto"},
        ErrorCase{"onto as the session",
                  {"--onto", "target.wav", "--snr", "0", "--as-session"},
                  2,
                  "--as-session makes the session's file, which --onto would change"},
        ErrorCase{"an snr out of range", {"--onto", "target.wav", "--snr", "41"}, 2, "--snr"},
        ErrorCase{"the noise over the target",
                  {"--onto", "target.wav", "--snr", "0", "--noise-out", "target.wav"},
                  1,
                  "gorblet never writes over its input"},
        ErrorCase{"the clean over the output",
                  {"--onto", "target.wav", "--snr", "0", "--clean-out", "mix.wav"},
                  1,
                  "would write over the output"},
        ErrorCase{"the noise over the clean",
                  {"--onto", "target.wav", "--snr", "0", "--noise-out", "same.wav", "--clean-out",
                   "same.wav"},
                  1,
                  "would write over same.wav"}),
    ByName());

} // namespace
} // namespace e2e
