// gorblet as a command-line tool, run as a process: what its options do to
// the file, how it fails, and that a seed makes the same file again.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace ts = testsupport;

// The session seeds the C library's rand() with the clock; the command line
// has a generator of its own that gives the same numbers for the same seed,
// and --as-session takes the session's settings.
TEST(CommandLine, ASeedGivesTheFileTheSessionMakesWhenTheClockReadsIt) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    // The clock is read on both sides of the run, so the second in which the session took its seed
    // lies between the two, both included.
    const std::time_t before = std::time(nullptr);
    // The answers on standard input are the recording's name without .wav, then the 7 and 8 that
    // the command line below gives as -l and -i.
    const RunResult session = run_gorblet(dir.path(), "talk\n7\n8\n");
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(session.exit_status, 0) << session.err;
    const std::string made = ts::read_file(dir.path() / "talk_out.wav");
    // The session read the clock at some second of its run; the seed of
    // exactly one of those seconds gives its file.
    int matches = 0;
    // A session that starts in second 100 and ends in second 101 is compared with two files, seeds
    // 100 and 101. Each run writes over cli.wav, so it is compared before the next one starts.
    for (std::time_t clock = before; clock <= after; ++clock) {
        expect_success(cli(dir.path(), {"--as-session", "--seed", std::to_string(clock), "-l", "7",
                                        "-i", "8", "-o", "cli.wav", "talk.wav"}));
        matches += ts::read_file(dir.path() / "cli.wav") == made ? 1 : 0;
    }
    EXPECT_EQ(matches, 1) << "of the seeds " << before << " to " << after;
}

TEST(CommandLine, WithoutASeedTheClocksIsPrintedAndMakesTheSameFileAgain) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const RunResult first = cli(dir.path(), {"-l", "3", "talk.wav"});
    expect_success(first);
    // MatchesRegex has to match the whole text, so the seed line must be all there is on standard
    // error. The assertion also guards the fixed offsets used on the next line.
    ASSERT_THAT(first.err, MatchesRegex("gorblet: seed [0-9]+\n"));
    // "gorblet: seed " is 14 characters long and the newline is one more: for seed 123 the text
    // has 18, and substr(14, 3) gives the digits alone.
    const std::string seed = first.err.substr(14, first.err.size() - 15);
    // Read now, because the second run has the same default output name and replaces the file.
    const std::string made = ts::read_file(dir.path() / "talk_out.wav");
    const RunResult again = cli(dir.path(), {"-q", "--seed", seed, "-l", "3", "talk.wav"});
    expect_success(again);
    // With --seed and -q there is nothing left to tell, so standard error must be empty.
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(ts::read_file(dir.path() / "talk_out.wav") == made);
    // The folder holds the input and the one output, so neither run may leave a temporary file or
    // a second output behind.
    EXPECT_EQ(ts::list_dir(dir.path()), (std::vector<std::string>{"talk.wav", "talk_out.wav"}));
}

// For a canonical input and hard joins, every row of the edit list names
// exactly the input frames its stretch of the output holds, and the rows
// tile the output. A fade leaves the rows of the pieces and the length as
// they are, and adds the tails read on past them.
TEST(CommandLine, EditListNamesTheInputFramesOfEveryStretch) {
    ts::ScratchFolder dir;
    const std::string input = talk();
    ts::write_file(dir.path() / "talk.wav", input);
    const std::vector<std::int16_t> in = wav_values(input);
    std::map<std::string, EditList> lists;
    // Both runs share the seed and the length, so the fade is the only setting that differs. Its
    // value goes into the file names: e0.csv and out0.wav, e5.csv and out5.wav.
    for (const std::string fade : {"0", "5"}) {
        SCOPED_TRACE("fade " + fade);
        expect_success(
            cli(dir.path(), {"--seed", "42", "--fade", fade, "-l", "20", "--edit-list",
                             "e" + fade + ".csv", "-o", "out" + fade + ".wav", "talk.wav"}));
        lists[fade] = read_edit_list(dir.path() / ("e" + fade + ".csv"));
    }
    const EditList& hard = lists["0"];
    // Stops the test before the four fixed indices below could reach past the end.
    ASSERT_GE(hard.comments.size(), 4u);
    // The version is spelled out here, so this line has to change with the version number;
    // HelpAndVersion takes any 1.x.y.
    EXPECT_EQ(hard.comments[0], "gorblet 1.1.0");
    EXPECT_EQ(hard.comments[1], "seed 42");
    // The command is recorded with its options in long form: -l 20 was given and --length 20 is
    // expected. StartsWith leaves the rest of the line open.
    EXPECT_THAT(hard.comments[2], StartsWith("command gorblet --seed 42 --length 20"));
    EXPECT_EQ(hard.comments[3], "input 1 talk.wav");
    EXPECT_EQ(hard.header, "talker,out_start,frames,source,src_start,gain_db,fade_in,fade_out,"
                           "in_length,in_offset,out_length,out_offset");

    const std::vector<std::int16_t> out = wav_values(ts::read_file(dir.path() / "out0.wav"));
    long long at = 0;
    // `at` is the frame where the next row must start. The values are interleaved stereo, so a row
    // with out_start 1000 and src_start 5000 has, at f = 3 and c = 1, out[2007] compared with
    // in[10007]. Equality is exact because nothing is faded and the gain is 0 dB.
    for (const Row& r : hard.rows) {
        EXPECT_EQ(r.talker, 1);
        EXPECT_EQ(r.source, "talk.wav");
        EXPECT_EQ(r.gain_db, 0);
        ASSERT_EQ(r.out_start, at) << "the rows do not tile the output";
        for (long long f = 0; f < r.frames; ++f)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(out[static_cast<std::size_t>(2 * (r.out_start + f) + c)],
                          in[static_cast<std::size_t>(2 * (r.src_start + f) + c)])
                    << "row at " << r.out_start << ", frame " << f;
        at += r.frames;
    }
    // Two values a frame: the rows must also reach the very end of the output, which the check
    // inside the loop cannot tell if the last rows are absent.
    EXPECT_EQ(static_cast<std::size_t>(2 * at), out.size());

    // The faded list also holds the tails, so it is reduced to the pieces before it is compared
    // row by row with the hard one.
    const std::vector<Row> faded = tiling_rows(lists["5"]);
    // The loop below indexes both lists with the same i, so unequal counts must end the test here.
    ASSERT_EQ(faded.size(), hard.rows.size());
    EXPECT_GT(lists["5"].rows.size(), faded.size()) << "no tails";
    for (std::size_t i = 0; i < hard.rows.size(); ++i) {
        EXPECT_EQ(faded[i].out_start, hard.rows[i].out_start);
        EXPECT_EQ(faded[i].src_start, hard.rows[i].src_start);
    }
    // Equal sizes show that the tails are mixed into the neighbouring pieces and do not lengthen
    // the output.
    EXPECT_EQ(ts::read_file(dir.path() / "out5.wav").size(),
              ts::read_file(dir.path() / "out0.wav").size());
}

// This input changes slowly and is never quiet, so neighbouring frames
// differ by less than one step everywhere but at a hard join of two pieces
// from far apart; faded, no two neighbouring frames may differ by much, the
// very start and end included.
TEST(CommandLine, FadesSmoothEveryJoin) {
    ts::ScratchFolder dir;
    std::vector<std::int16_t> values;
    for (int f = 0; f < 20 * 44100; ++f) {
        // The sine's steepest climb is 8000 / (44100 * 0.6), about 0.3 of a step per frame, and
        // its values stay between 4000 and 20000. The right channel is the left negated. Changing
        // the level or the period changes the limits checked at the end of this test.
        const auto v = static_cast<std::int16_t>(12000 + 8000 * std::sin(f / (44100 * 0.6)));
        values.insert(values.end(), {v, static_cast<std::int16_t>(-v)});
    }
    ts::write_bytes(dir.path() / "steps.wav", ts::canonical(ts::pcm16(values)));
    // Gives the largest jump between neighbouring frames of one channel, hence i against i - 2.
    // The first and last values are taken as jumps from and to silence, so an output that starts
    // or stops abruptly counts too. The output must not be empty.
    const auto largest_step = [&](const std::string& fade) {
        expect_success(cli(
            dir.path(), {"--seed", "7", "--fade", fade, "-l", "30", "-o", "out.wav", "steps.wav"}));
        const std::vector<std::int16_t> out = wav_values(ts::read_file(dir.path() / "out.wav"));
        int largest = std::abs(out[0]);
        for (std::size_t i = 2; i < out.size(); ++i)
            largest = std::max(largest, std::abs(out[i] - out[i - 2]));
        return std::max(largest, std::abs(out.back()));
    };
    // The run without a fade is the control: it shows that the measure does see abrupt steps with
    // this input and seed.
    EXPECT_GT(largest_step("0"), 3000);
    // 5 ms is 220 frames: a quarter sine over them climbs by at most
    // pi / 2 / 220 of the level per frame, and the two sides of a join by at
    // most 1.5 times that together, about 220 at these levels.
    EXPECT_LT(largest_step("5"), 400);
}

TEST(CommandLine, StandardOutputCarriesTheSameFile) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    expect_success(cli(dir.path(), {"--seed", "9", "-l", "4", "-o", "file.wav", "talk.wav"}));
    // With "-" the WAV itself goes to standard output, so it must match the file byte for byte,
    // its header and the sizes in it included.
    const RunResult piped = cli(dir.path(), {"--seed", "9", "-l", "4", "-o", "-", "talk.wav"});
    expect_success(piped);
    EXPECT_TRUE(piped.out == ts::read_file(dir.path() / "file.wav"));
    // Neither a file called "-" nor the default talk_out.wav may appear beside the file of the
    // first run.
    EXPECT_EQ(ts::list_dir(dir.path()), (std::vector<std::string>{"file.wav", "talk.wav"}));
}

TEST(CommandLine, StatsSayWhatWasKeptAndHowLongTheOriginalStretchesAre) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const RunResult r = cli(dir.path(), {"--stats", "--seed", "3", "-l", "10", "talk.wav"});
    expect_success(r);
    // The pattern covers all of standard error, so the statistics are its only line. The input's
    // 26.7 s belongs to the bundled recording and changes with it; the output may be anything from
    // 10.0 to 19.9 s. Figures that depend on the pieces drawn are left open.
    EXPECT_THAT(r.err, MatchesRegex("gorblet: input 26\\.7 s, kept [0-9]+\\.[0-9] s \\([0-9]+ "
                                    "%\\), [0-9]+ pieces, longest original stretch [0-9]+ ms; "
                                    "output 1[0-9]\\.[0-9] s, 1 talker, RMS -[0-9]+\\.[0-9] dBFS, "
                                    "peak -[0-9]+\\.[0-9] dBFS, loudness -[0-9]+\\.[0-9] LUFS\n"));
}

// A command line to be refused, and a part of the message it must give.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

// Many of the cases sit just outside a limit: 0 and 257 for 1 to 256 talkers, or seed 4294967296,
// which is 2^32 and one above the largest 32-bit value. The longest FLAC, 1558264 s, is 432 h
// (1555200 s), 51 min (3060 s) and 4 s. Files such as other.wav are never created, so these
// refusals must come before the inputs are opened.
std::vector<UsageCase> usage_cases() {
    return {
        {{"--frobnicate", "talk.wav"}, "unknown option --frobnicate"},
        {{"-l", "3"}, "an input file is required"},
        {{"-t", "257", "talk.wav"}, "--talkers takes a whole number from 1 to 256"},
        {{"-t", "0", "talk.wav"}, "--talkers"},
        {{"-t", "1", "talk.wav", "other.wav"}, "--talkers 1 would leave other.wav unheard"},
        {{"--level", "3", "talk.wav"}, "--level takes a level in dBFS from -60 to 0"},
        {{"--lufs", "-70", "talk.wav"}, "--lufs takes a loudness in LUFS from -60 to 0"},
        {{"--level", "-20", "--lufs", "-23", "talk.wav"}, "give one of them"},
        {{"--spread", "1.5", "talk.wav"}, "--spread takes a share of the stereo field from 0 to 1"},
        {{"--loop-fade", "100", "talk.wav"}, "--loop-fade is the crossfade of --loop"},
        {{"--loop", "--loop-fade", "0", "talk.wav"}, "--loop-fade takes milliseconds from 1"},
        {{"--rate", "7999", "talk.wav"}, "--rate takes a whole number from 8000 to 192000"},
        {{"--channels", "3", "talk.wav"}, "--channels 3 needs --layout talkers"},
        {{"--channels", "65", "--layout", "talkers", "talk.wav"},
         "--channels takes a whole number from 1 to 64"},
        {{"--channels", "9", "--layout", "talkers", "-o", "x.flac", "talk.wav"},
         "--channels 9 cannot go into a FLAC file, which holds at most 8"},
        {{"--layout", "talkers", "--spread", "0.5", "talk.wav"}, "--spread places talkers"},
        {{"--voices", "13", "talk.wav"}, "--voices takes a number of semitones"},
        {{"-l", "inf", "--stems", "s", "-o", "-", "talk.wav"}, "--length inf writes no --stems"},
        {{"--formants", "51", "talk.wav"}, "--formants takes a percentage"},
        {{"--voice-bank", "4", "talk.wav"}, "--voice-bank shifts every input into voices"},
        {{"--voices", "2", "--voice-bank", "65", "talk.wav"},
         "--voice-bank takes a whole number from 1 to 64"},
        {{"--onto", "talk.wav", "--snr", "0", "--target-channel", "1", "talk.wav"},
         "--target-channel goes with --layout talkers"},
        {{"--onto", "talk.wav", "--snr", "0", "--layout", "talkers", "--channels", "4",
          "--target-channel", "2,5", "talk.wav"},
         "--target-channel 5 is beyond the output's 4 channels"},
        {{"--target-channel", "1,1", "talk.wav"}, "--target-channel takes whole numbers"},
        {{"--onto", "talk.wav", "--snr", "0", "--target-room", "talk.wav"},
         "--target-room hears the target of --onto in the room of --room"},
        {{"--onto", "talk.wav", "--snr", "0", "--target-elevation", "10", "talk.wav"},
         "--target-elevation places the target of --onto in a scene"},
        {{"--onto", "talk.wav", "--snr", "0", "--layout", "ambisonics", "--target-elevation", "91",
          "talk.wav"},
         "--target-elevation takes an elevation in degrees from -90 to 90"},
        {{"--bits", "8", "talk.wav"}, "--bits takes 16, 24 or 32f, not '8'"},
        {{"--bits", "32f", "-o", "x.flac", "talk.wav"}, "--bits 32f cannot go into a FLAC file"},
        {{"-l", "0", "talk.wav"}, "--length takes a number of seconds above 0"},
        {{"-l", "-2", "talk.wav"}, "--length"},
        {{"-l", "ten", "talk.wav"}, "not 'ten'"},
        {{"-l", "1558265", "-o", "x.flac", "talk.wav"}, "at most 1558264 seconds (432:51:04)"},
        {{"-l", "inf", "talk.wav"}, "--length inf streams to standard output"},
        {{"-i", "4", "talk.wav"}, "--intelligibility takes a whole number from 5 to 12"},
        {{"-i", "7.5", "talk.wav"}, "--intelligibility"},
        {{"--seed", "4294967296", "talk.wav"}, "--seed takes a whole number from 0 to 4294967295"},
        {{"--seed", "-1", "talk.wav"}, "--seed"},
        {{"--fade", "51", "talk.wav"}, "--fade takes a number of milliseconds from 0 to 50"},
        {{"--threshold", "101%", "talk.wav"}, "--threshold"},
        {{"--threshold", "6dB", "talk.wav"}, "--threshold"},
        {{"talk.wav", "-o"}, "--output needs a value"},
        {{"talk.wav", "--edit-list", "-"}, "--edit-list"},
        {{"talk.wav", "-o", "-", "--report", "-"}, "--report - would go to standard output"},
    };
}

class UsageError : public ::testing::TestWithParam<UsageCase> {};

// Only talk.wav is in the folder. Status 2 sets a wrong command line apart from a run that fails,
// which exits with 1.
TEST_P(UsageError, NamesTheOptionAndExitsWith2) {
    const UsageCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const RunResult r = cli(dir.path(), c.args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_THAT(r.err, StartsWith("gorblet: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_THAT(r.err, ::testing::EndsWith("\nTry 'gorblet --help'.\n"));
    // One newline ends the message and one the hint, so a message spread over more lines fails
    // here.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.out, "");
    // Several cases name outputs, stems or an edit list; none of them may have been created by the
    // time the command line is refused.
    EXPECT_EQ(ts::list_dir(dir.path()), std::vector<std::string>{"talk.wav"});
}

// Each case is named by its command line.
INSTANTIATE_TEST_SUITE_P(CommandLine, UsageError, ::testing::ValuesIn(usage_cases()),
                         [](const ::testing::TestParamInfo<UsageCase>& c) {
                             // GoogleTest needs distinct names within a suite, so two cases may
                             // not have command lines that case_name turns into the same text.
                             std::string line;
                             for (const std::string& arg : c.param.args)
                                 line += arg + " ";
                             return case_name(line);
                         });

TEST(CommandLine, HelpAndVersion) {
    ts::ScratchFolder dir;
    // The folder is empty: help and version must work without an input file.
    const RunResult help = cli(dir.path(), {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: gorblet [OPTIONS] INPUT"));
    for (const char* option : {"--output", "--length", "--intelligibility", "--seed", "--fade",
                               "--threshold", "--edit-list", "--stats", "--no-sync", "--quiet"})
        EXPECT_THAT(help.out, HasSubstr(option));
    const RunResult version = cli(dir.path(), {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_THAT(version.out, MatchesRegex("gorblet 1\\.[0-9]+\\.[0-9]+\n"));
}

// `name` labels the case in the test's name; `message` must follow "gorblet: " directly on
// standard error.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

// The cases rely on the files FailedRun sets up: link.wav and hard.wav are talk.wav under other
// names, so a mere comparison of paths would miss them. In the report case o.wav does not exist
// yet, and ./o.wav must still be known as the same file. Messages give the path as it was typed.
std::vector<FailureCase> failure_cases() {
    return {
        {"missing input", {"nothing.wav"}, "cannot open nothing.wav: No such file or directory"},
        {"not a WAV file", {"text.wav"}, "text.wav is not a WAV file"},
        {"a FIFO", {"fifo.wav"}, "cannot open fifo.wav: not a regular file (a FIFO)"},
        {"a folder", {"."}, "cannot open .: Is a directory"},
        {"output is the input", {"talk.wav", "-o", "talk.wav"}, "talk.wav is the input talk.wav"},
        {"output is a link to the input", {"talk.wav", "-o", "link.wav"}, "link.wav is the input"},
        {"output is a hard link", {"talk.wav", "-o", "./hard.wav"}, "./hard.wav is the input"},
        {"edit list is the input", {"talk.wav", "--edit-list", "hard.wav"}, "hard.wav is the"},
        {"report is the input", {"talk.wav", "--report", "link.wav"}, "link.wav is the input"},
        {"report is the output",
         {"talk.wav", "-o", "o.wav", "--report", "./o.wav"},
         "the report ./o.wav would write over the output"},
        {"report is the edit list",
         {"talk.wav", "--edit-list", "e.csv", "--report", "e.csv"},
         "the report e.csv would write over the edit list"},
        {"output folder missing", {"talk.wav", "-o", "no/such/out.wav"}, "cannot write no/such"},
        {"a stem is the target",
         {"talk.wav", "--onto", "talker_01.wav", "--snr", "5", "-t", "2", "--stems", "."},
         "./talker_01.wav is the input talker_01.wav itself"},
        {"the edit list is the stems' folder",
         {"talk.wav", "-t", "2", "--stems", "s", "--edit-list", "./s"},
         "cannot write ./s: it is the folder of the stems"},
    };
}

class FailedRun : public ::testing::TestWithParam<FailureCase> {};

// A run that fails says why in one line, exits with 1 and leaves the folder
// as it was: no output, no temporary file, the input untouched.
TEST_P(FailedRun, ExitsWith1AndWritesNothing) {
    const FailureCase& c = GetParam();
    ts::ScratchFolder dir;
    const std::string input = talk();
    ts::write_file(dir.path() / "talk.wav", input);
    ts::write_file(dir.path() / "text.wav", "no RIFF here");
    // The name the first stem would get with --stems ".", so that the stem falls on the target of
    // --onto.
    ts::write_file(dir.path() / "talker_01.wav", input);
    std::filesystem::create_symlink("talk.wav", dir.path() / "link.wav");
    std::filesystem::create_hard_link(dir.path() / "talk.wav", dir.path() / "hard.wav");
    // Nothing ever writes to this FIFO. A plain open for reading would wait for a writer without
    // end, which the check of timed_out below would report.
    ASSERT_EQ(mkfifo((dir.path() / "fifo.wav").c_str(), 0644), 0);
    // Listed once the set-up is complete, so any difference afterwards comes from the run.
    const std::vector<std::string> before = ts::list_dir(dir.path());
    const RunResult r = cli(dir.path(), c.args);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("gorblet: " + c.message));
    // No seed: a run refused before its work has nothing to make again.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(ts::list_dir(dir.path()), before);
    // The listing compares names only; this compares the content, and covers link.wav and hard.wav
    // too, as they lead to the same file.
    EXPECT_TRUE(ts::read_file(dir.path() / "talk.wav") == input);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FailedRun, ::testing::ValuesIn(failure_cases()), ByName());

// Replacing a file the user may not write would go around its mode, as a
// rename does; cp refuses, and so does gorblet. Root may write anything, so
// the run is made as another user.
TEST(CommandLine, AWriteProtectedOutputIsNotReplaced) {
    ts::ScratchFolder scratch;
    std::optional<OtherUserFolder> other;
    std::filesystem::path dir = scratch.path();
    RunOptions options;
    // Only root needs the other user's folder and options; anyone else runs in the scratch folder
    // with the default options.
    if (geteuid() == 0) {
        other.emplace(65534);
        // A text here is the reason why the run cannot be made as another user, and the test is
        // skipped with it.
        if (!other->unavailable().empty())
            GTEST_SKIP() << other->unavailable();
        dir = other->path();
        options = other->options();
    }
    ts::write_file(dir / "talk.wav", talk());
    ts::write_file(dir / "talk_out.wav", "an earlier output");
    // The mode is changed after the file is written, since a user other than root could not write
    // to it any more.
    chmod((dir / "talk_out.wav").c_str(), 0444);
    if (other)
        other->open_to_user();
    // No -o is given, so the output is talk_out.wav, the protected file. cli replaces only the
    // arguments in `options`, so its other settings still apply to the run.
    const RunResult r = cli(dir, {"-q", "--seed", "1", "-l", "2", "talk.wav"}, options);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "gorblet: cannot write talk_out.wav: talk_out.wav is write-protected\n");
    // The old content must be whole, and the listing after it shows that no temporary file was
    // left in the folder.
    EXPECT_EQ(ts::read_file(dir / "talk_out.wav"), "an earlier output");
    EXPECT_EQ(ts::list_dir(dir), (std::vector<std::string>{"talk.wav", "talk_out.wav"}));
}

} // namespace
} // namespace e2e
