// What the command line does without being told: a silence threshold that
// follows each recording's level, outputs of exactly the length asked for,
// warnings where the material falls short, and the seed note only for a
// run that gets to its work.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace ts = testsupport;

/// The bundled recording at `db` below its level.
std::string talk_at(double db) {
    std::vector<std::int16_t> values = wav_values(talk());
    const double gain = std::pow(10.0, db / 20);
    for (std::int16_t& v : values)
        v = static_cast<std::int16_t>(std::lround(v * gain));
    const ts::Bytes bytes = ts::canonical(ts::pcm16(values));
    return {bytes.begin(), bytes.end()};
}

/// Frames of a canonical 16-bit WAV file of `channels` channels.
long long frames_of(const std::string& wav, int channels) {
    return static_cast<long long>(wav.size() - 44) / (2 * channels);
}

struct LengthCase {
    const char* name;
    std::vector<std::string> args;
    int rate_hz;
    double seconds;
};

class ExactLength : public ::testing::TestWithParam<LengthCase> {};

// One talker cut its last piece short of nothing: the output was up to a
// piece longer than asked. Now every output is the frames the length makes
// at its rate, rounded up, and ends in the fade.
TEST_P(ExactLength, EveryOutputIsTheLengthAskedFor) {
    const LengthCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_file(dir.path() / "other.wav", talk_at(-3));
    for (const char* seed : {"1", "2", "3"}) {
        std::vector<std::string> args = {"-q", "--seed", seed, "-o", "out.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expect_success(cli(dir.path(), args));
        const std::vector<std::int16_t> out = wav_values(ts::read_file(dir.path() / "out.wav"));
        EXPECT_EQ(static_cast<long long>(out.size() / 2),
                  static_cast<long long>(std::ceil(c.seconds * c.rate_hz - 1e-6)))
            << "seed " << seed;
        ASSERT_FALSE(out.empty());
        EXPECT_LT(std::abs(out.back()), 400) << "no fade at the end, seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ExactLength,
    ::testing::Values(LengthCase{"one talker", {"-l", "7.3", "talk.wav"}, 44100, 7.3},
                      LengthCase{"one talker at 16 kHz",
                                 {"--rate", "16000", "-l", "2.5", "talk.wav"},
                                 16000,
                                 2.5},
                      LengthCase{"one talker at 8 kHz, a frame's fraction",
                                 {"--rate", "8000", "-l", "3.00001", "talk.wav"},
                                 8000,
                                 3.00001},
                      LengthCase{"two talkers at 48 kHz",
                                 {"--rate", "48000", "-l", "4.01", "talk.wav", "other.wav"},
                                 48000,
                                 4.01},
                      LengthCase{"three talkers of one input at 22050 Hz",
                                 {"--rate", "22050", "-t", "3", "-l", "5", "talk.wav"},
                                 22050,
                                 5},
                      LengthCase{"the input's length", {"talk.wav"}, 44100, 1178906.0 / 44100}),
    ByName());

// --as-session keeps the session's whole last piece: at least the length,
// hard joins, at the session's rate whatever the input's.
TEST(CommandLine, AsSessionKeepsTheLastPieceWhole) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    long long longer = 0;
    for (const char* seed : {"1", "2", "3", "4"}) {
        expect_success(cli(dir.path(),
                           {"--as-session", "--seed", seed, "-l", "3", "-o", "s.wav", "talk.wav"}));
        const long long frames = frames_of(ts::read_file(dir.path() / "s.wav"), 2);
        EXPECT_GE(frames, 3 * 44100);
        longer += frames > 3 * 44100 ? 1 : 0;
    }
    EXPECT_GT(longer, 0);
}

/// The session's file of `answers` on `dir`, and the one --as-session
/// makes at the second of the clock that matches it: the seeds of the
/// seconds the session ran in, tried in turn.
int matching_seconds(const std::filesystem::path& dir, const std::string& name,
                     const std::string& seconds) {
    const std::time_t before = std::time(nullptr);
    const RunResult session = run_gorblet(dir, name + "\n" + seconds + "\n6\n");
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(session.exit_status, 0) << session.err;
    const std::string made = ts::read_file(dir / (name + "_out.wav"));
    int matches = 0;
    for (std::time_t clock = before; clock <= after; ++clock) {
        expect_success(cli(dir, {"-q", "--as-session", "--seed", std::to_string(clock), "-l",
                                 seconds, "-i", "6", "-o", "cli.wav", name + ".wav"}));
        matches += ts::read_file(dir / "cli.wav") == made ? 1 : 0;
    }
    return matches;
}

// The session reads any WAV file it can, converting it; --as-session reads
// it the same way, so a mono recording at 22050 Hz gives the same file.
TEST(CommandLine, AsSessionReadsAnInputAsTheSessionDoes) {
    ts::ScratchFolder dir;
    const std::vector<std::int16_t> stereo = wav_values(talk());
    std::vector<std::int16_t> mono;
    for (std::size_t i = 0; i + 3 < stereo.size(); i += 4)
        mono.push_back(stereo[i]);
    ts::write_bytes(dir.path() / "mono.wav",
                    ts::fmt_and_data(ts::fmt_body(1, 1, 22050, 16), ts::pcm16(mono)));
    EXPECT_EQ(matching_seconds(dir.path(), "mono", "4"), 1);

    // What the session refuses, --as-session refuses with the same line.
    ts::write_file(dir.path() / "text.wav", "no RIFF here");
    const RunResult session = run_gorblet(dir.path(), "text\n4\n6\n");
    const RunResult line = cli(dir.path(), {"--as-session", "--seed", "1", "text.wav"});
    EXPECT_EQ(line.exit_status, 1);
    EXPECT_THAT(session.err, HasSubstr(line.err));
    EXPECT_THAT(line.err, HasSubstr("text.wav"));
}

struct WarningCase {
    const char* name;
    double db;
    std::vector<std::string> args;
    std::string says; // empty: nothing on standard error
};

class MaterialWarning : public ::testing::TestWithParam<WarningCase> {};

TEST_P(MaterialWarning, IsOneLineThatSaysWhatToChange) {
    const WarningCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "in.wav", talk_at(c.db));
    std::vector<std::string> args = {"--seed", "5"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("in.wav");
    const RunResult r = cli(dir.path(), args);
    expect_success(r);
    if (c.says.empty()) {
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_THAT(r.err, MatchesRegex("gorblet: warning: [^\n]*\n"));
    EXPECT_THAT(r.err, HasSubstr(c.says));
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, MaterialWarning,
    ::testing::Values(
        WarningCase{"fixed threshold on quiet speech",
                    -20,
                    {"--threshold", "5%", "-l", "5"},
                    "only 13 % of in.wav is above the silence threshold (1638 on the 16-bit "
                    "scale) and kept; a lower --threshold keeps more"},
        WarningCase{"automatic threshold on quiet speech", -20, {"-l", "5"}, ""},
        WarningCase{"automatic threshold on very quiet speech", -40, {"-l", "5"}, ""},
        WarningCase{"speech heard five times",
                    0,
                    {"-l", "100"},
                    "in.wav holds 18.8 s of speech for 100.0 s of output: each stretch of it is "
                    "heard about 5 times"},
        WarningCase{"speech heard four times", 0, {"-l", "80"}, ""},
        WarningCase{"each talker hears it four times", 0, {"-t", "4", "-l", "80"}, ""}),
    ByName());

// The fault: the warning came after a render of hours. It is given as soon
// as the inputs are scanned: a render that then fails has given it.
TEST(CommandLine, WarnsOfRepeatsBeforeTheRender) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "in.wav", talk());
    std::filesystem::create_symlink("/dev/full", dir.path() / "full.wav");
    const RunResult r = cli(dir.path(), {"--seed", "5", "-l", "100", "-o", "full.wav", "in.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, MatchesRegex("gorblet: warning: in.wav holds 18.8 s of speech for 100.0 s "
                                    "of output: each stretch of it is heard about 5 times[^\n]*\n"
                                    "gorblet: cannot write full.wav: No space left on device\n"));
}

// The session says nothing of its material, however often it repeats.
TEST(Session, WarnsOfNoRepeats) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const RunResult session = run_gorblet(dir.path(), "talk\n200\n8\n");
    ASSERT_EQ(session.exit_status, 0) << session.err;
    EXPECT_EQ(session.err, "");
}

// The edit list's command asks for auto again; its comments say what each
// input got, a sixteenth of the level at -24 dB.
TEST(CommandLine, EditListRecordsTheThresholdEachInputGot) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "loud.wav", talk());
    ts::write_file(dir.path() / "quiet.wav", talk_at(-24));
    expect_success(
        cli(dir.path(), {"-q", "-l", "3", "--edit-list", "e.csv", "loud.wav", "quiet.wav"}));
    const EditList list = read_edit_list(dir.path() / "e.csv");
    EXPECT_THAT(list.comments[2], HasSubstr(" --threshold auto "));
    int loud = 0;
    int quiet = 0;
    for (const std::string& line : list.comments) {
        std::sscanf(line.c_str(), "input 1 threshold %d", &loud);
        std::sscanf(line.c_str(), "input 2 threshold %d", &quiet);
    }
    EXPECT_GT(loud, 1000);
    EXPECT_NEAR(quiet, loud / std::pow(10.0, 24.0 / 20), 2);
}

// Nothing to hear: the message names the option that sets the threshold.
TEST(CommandLine, NoSoundNamesTheThreshold) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "in.wav", talk_at(-30));
    const RunResult r = cli(dir.path(), {"--seed", "1", "--threshold", "5%", "in.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "gorblet: no sound above the silence threshold in in.wav; a lower "
                     "--threshold keeps quieter sound\n");
}

// A loop's fade longer than the input that sets the output's length is
// refused once the input is open, before its work: no seed, no file.
TEST(CommandLine, ALoopFadeLongerThanTheInputIsRefusedBeforeTheWork) {
    ts::ScratchFolder dir;
    std::vector<std::int16_t> values = wav_values(talk());
    values.resize(2 * 88200);
    ts::write_bytes(dir.path() / "short.wav", ts::canonical(ts::pcm16(values)));
    const RunResult r = cli(dir.path(), {"--loop", "--loop-fade", "2500", "short.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "gorblet: --loop-fade 2500 ms is longer than the output, 2 s; give a "
                     "shorter --loop-fade or a longer --length\n");
    EXPECT_EQ(ts::list_dir(dir.path()), std::vector<std::string>{"short.wav"});
    expect_success(cli(dir.path(), {"-q", "--loop", "--loop-fade", "2000", "short.wav"}));
}

} // namespace
} // namespace e2e
