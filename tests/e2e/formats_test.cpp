// The formats of the command line: an input read through libsndfile gives
// what its WAV original gives, every output is what it declares when sox
// reads it back, and a file of no format is refused in one line.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"
#include "support/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace ts = testsupport;
using ts::quoted;
using ts::raw_values;
using ts::soxi;

// GTEST_SKIP returns from the function it stands in, here this helper and not the test that called
// it. A test therefore has to ask IsSkipped() straight after the call and return by itself, or it
// would run on without the tools.
void need_sox_and_sndfile() {
#ifndef GORBLET_HAVE_SNDFILE
    GTEST_SKIP() << "this build reads and writes WAV only";
#endif
    if (!ts::have_tools("sox soxi"))
        GTEST_SKIP() << "sox is not installed (scripts/setup-debian.sh installs it)";
}

class FlacInput : public ::testing::TestWithParam<std::vector<std::string>> {};

// The first straight from the file, the second resampled.
TEST_P(FlacInput, GivesTheFileOfItsWavOriginal) {
    need_sox_and_sndfile();
    // The skip set inside the helper does not end this body, so the return has to happen here.
    if (IsSkipped())
        return;
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    // With -D sox adds no dither, so the FLAC can carry the very samples of the WAV. The
    // comparison of whole files at the end depends on that.
    ASSERT_EQ(std::system(("sox -D " + quoted(dir.path() / "talk.wav") + " " +
                           quoted(dir.path() / "talk.flac"))
                              .c_str()),
              0);
    const std::vector<std::string>& extra = GetParam();
    // Both runs need the same seed: with different draws the two outputs would differ whatever the
    // input format.
    std::vector<std::string> args = {"--seed", "9", "-l", "6"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::map<std::string, std::string> made;
    // Both runs write out.wav, so the first result has to be read into memory before the second
    // run replaces it.
    for (const std::string input : {"talk.wav", "talk.flac"}) {
        std::vector<std::string> run = args;
        run.insert(run.end(), {"-o", "out.wav", input});
        expect_success(cli(dir.path(), run));
        made[input] = ts::read_file(dir.path() / "out.wav");
    }
    // Comparing inside EXPECT_TRUE keeps a failure short, where EXPECT_EQ would print two whole
    // audio files.
    EXPECT_TRUE(made["talk.flac"] == made["talk.wav"]);
}

INSTANTIATE_TEST_SUITE_P(Formats, FlacInput,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--rate", "48000"}),
                         [](const auto& c) {
                             // Test names have to be unique within the suite. An empty parameter
                             // gives 44100_Hz and one with arguments gives 48000_Hz, so a third
                             // parameter set would need a name of its own here.
                             return std::string(c.param.empty() ? "44100_Hz" : "48000_Hz");
                         });

// One row of the table below: what is passed to -o and --bits, and what must be read back from the
// file made.
struct Output {
    const char* name;
    const char* bits;
    const char* encoding; // as soxi names it
    // The name of the row whose decoded values must equal this one's, or null for a row that is
    // itself the reference. It has to match a name in the table exactly, or the test makes no twin
    // to compare with.
    const char* same_values_as;
};

// The three WAV rows are the references. Each FLAC and AIFF row points to the WAV row of its own
// bit depth, since values of different depths could not be equal.
const Output outputs[] = {
    {"16.wav", "16", "16-bit Signed Integer PCM", nullptr},
    {"24.wav", "24", "24-bit Signed Integer PCM", nullptr},
    {"32f.wav", "32f", "32-bit Floating Point PCM", nullptr},
    {"16.flac", "16", "16-bit FLAC", "16.wav"},
    {"24.flac", "24", "24-bit FLAC", "24.wav"},
    {"16.aiff", "16", "16-bit Signed Integer PCM", "16.wav"},
    {"24.aif", "24", "24-bit Signed Integer PCM", "24.wav"},
    {"32f.aiff", "32f", "32-bit Floating Point PCM", "32f.wav"},
};

/// An output, its rate and its channels.
using OutputCase = std::tuple<Output, std::string, std::string>;

// Eight outputs, two rates and two channel counts combine to 32 tests, each with a scratch folder
// of its own.
class EveryOutput : public ::testing::TestWithParam<OutputCase> {};

// sox reads every output back with the rate, channels and encoding asked
// for, and a FLAC output holds exactly the values of the WAV output of the
// same run.
TEST_P(EveryOutput, IsWhatItDeclares) {
    need_sox_and_sndfile();
    if (IsSkipped())
        return;
    const Output& o = std::get<0>(GetParam());
    const std::string& rate = std::get<1>(GetParam());
    const std::string& channels = std::get<2>(GetParam());
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    // Everything but the bits and the name is the same from call to call, the seed included, so a
    // twin of equal bits differs from the output under test in its container alone.
    const auto make = [&](const Output& made) {
        expect_success(
            cli(dir.path(), {"--seed", "5", "-l", "4", "--rate", rate, "--channels", channels,
                             "--bits", made.bits, "-o", made.name, "talk.wav"}));
    };
    // The twin is made first in the same folder, so that its values are there to compare with. A
    // WAV row has no twin and skips this.
    if (o.same_values_as != nullptr)
        for (const Output& twin : outputs)
            if (std::string(twin.name) == o.same_values_as)
                make(twin);
    make(o);
    const auto fields = soxi(dir.path() / o.name);
    // A field that soxi does not report becomes an empty string and fails the comparison. Calling
    // at() without the count would throw instead.
    EXPECT_EQ(fields.count("Sample Rate") ? fields.at("Sample Rate") : "", rate);
    EXPECT_EQ(fields.count("Channels") ? fields.at("Channels") : "", channels);
    EXPECT_EQ(fields.count("Sample Encoding") ? fields.at("Sample Encoding") : "", o.encoding);
    // This covers the AIFF rows as well as the FLAC ones. Raw values are compared rather than
    // files, because the containers differ even where the sound is the same.
    if (o.same_values_as != nullptr) {
        const std::string values = raw_values(dir.path() / o.name);
        // Two failed reads that both gave nothing would compare equal, so emptiness is ruled out
        // first.
        EXPECT_GT(values.size(), 0u);
        EXPECT_TRUE(values == raw_values(dir.path() / o.same_values_as));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryOutput,
                         ::testing::Combine(::testing::ValuesIn(outputs),
                                            ::testing::Values("16000", "48000"),
                                            ::testing::Values("1", "2")),
                         [](const ::testing::TestParamInfo<OutputCase>& c) {
                             // The text, for example "16.wav at 16000 Hz channels 1", has dots and
                             // spaces that GoogleTest does not accept in a test name, hence the
                             // call to case_name.
                             return case_name(std::string(std::get<0>(c.param).name) + " at " +
                                              std::get<1>(c.param) + " Hz channels " +
                                              std::get<2>(c.param));
                         });

// The fault: -o out.mp3 wrote a WAV file under that name.
TEST(Formats, AnOutputIsInTheFormatItsNameOrFormatGives) {
    need_sox_and_sndfile();
    if (IsSkipped() || !ts::have_tools("ffprobe"))
        return;
    struct Case {
        std::vector<std::string> args;
        const char* file;
        const char* codec;
    };
    // The cases cover an extension in capitals, --format winning over the extension (a.mp3 that
    // holds WAV) and a name with no extension at all. The Opus case asks for 48000 Hz because
    // 44100 is refused for Opus, as the next test shows.
    const Case cases[] = {
        {{"-o", "a.mp3"}, "a.mp3", "mp3"},
        {{"-o", "a.OGG"}, "a.OGG", "vorbis"},
        {{"-o", "a.oga", "--channels", "1"}, "a.oga", "vorbis"},
        {{"--rate", "48000", "-o", "a.opus"}, "a.opus", "opus"},
        {{"-o", "a.aif"}, "a.aif", "pcm_s16be"},
        {{"--format", "wav", "-o", "a.mp3"}, "a.mp3", "pcm_s16le"},
        {{"--format", "flac", "-o", "made"}, "made", "flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        ts::ScratchFolder dir;
        ts::write_file(dir.path() / "talk.wav", talk());
        std::vector<std::string> args = {"-q", "--seed", "2", "-l", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("talk.wav");
        expect_success(cli(dir.path(), args));
        // Standard error is merged into the output, so a complaint from ffprobe breaks the
        // equality too. A good file gives exactly one line, such as "codec_name=flac".
        EXPECT_EQ(ts::output_of("ffprobe -v error -show_entries stream=codec_name "
                                "-of default=noprint_wrappers=1 " +
                                quoted(dir.path() / c.file) + " 2>&1"),
                  "codec_name=" + std::string(c.codec) + "\n");
    }
}

TEST(Formats, AnOutputItsFormatCannotHoldIsRefusedBeforeAnyWork) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message is matched as a part of standard error. The mp3 case writes to a.wav, which
    // shows that the format given, not the extension, decides whether an edit list can go along.
    // The Opus case passes no --rate, yet the 44100 the run would use is refused.
    const Case cases[] = {
        {{"-o", "a.mp4"},
         "cannot tell the format of a.mp4 from its name: gorblet writes names ending in .wav, "
         ".flac, .ogg, .oga, .opus, .mp3, .aiff and .aif, or any name with --format (wav, flac, "
         "ogg, opus, mp3, aiff)"},
        {{"-o", "a.ogg", "--edit-list", "e.csv"}, "--edit-list cannot go with a.ogg, ogg"},
        {{"--format", "mp3", "-o", "a.wav", "--edit-list", "e.csv"},
         "--edit-list cannot go with a.wav, mp3"},
        {{"-o", "a.opus"}, "--rate 44100 cannot go into an Opus file"},
        {{"--format", "mp4", "-o", "a.wav"}, "--format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ts::ScratchFolder dir;
        ts::write_file(dir.path() / "talk.wav", talk());
        std::vector<std::string> args = {"--seed", "2", "-l", "3"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("talk.wav");
        const RunResult r = cli(dir.path(), args);
        // Status 2 marks a command line that cannot be carried out. The failures in the next test,
        // which come from the files themselves, end with 1.
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // Comparing the whole listing also catches a temporary or partly written file under any
        // other name.
        EXPECT_EQ(ts::list_dir(dir.path()), std::vector<std::string>{"talk.wav"});
    }
}

TEST(Formats, AFailureIsOneLineAndLeavesNothing) {
#ifndef GORBLET_HAVE_SNDFILE
    GTEST_SKIP() << "this build reads and writes WAV only";
#endif
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_file(dir.path() / "x.ogg", "not audio at all\n");
    const std::vector<std::string> run = {"--seed", "5", "-l", "4", "-o", "out.flac", "talk.wav"};
    // This run shows that the arguments work when there is room, and its output gives the exact
    // size from which the limit below is taken. The same arguments and seed are used again under
    // that limit.
    expect_success(cli(dir.path(), run));
    const auto size = std::filesystem::file_size(dir.path() / "out.flac");
    // The file has to go before the listing is taken, or an out.flac left behind by the failing
    // run would pass unnoticed.
    std::filesystem::remove(dir.path() / "out.flac");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        RunOptions options;
        const char* message;
    };
    RunOptions full;
    // Short by the last byte, which the encoder writes on closing the file.
    full.file_size_limit_bytes = size - 1;
    const Case cases[] = {
        {"an input of no format",
         {"--seed", "5", "-o", "out.wav", "x.ogg"},
         {},
         "x.ogg is not a WAV file and libsndfile cannot read it: Format not recognised"},
        {"a FLAC output that does not fit", run, full, "cannot write out.flac: File too large"},
    };
    // At this point the folder holds just the two inputs, talk.wav and x.ogg.
    const std::vector<std::string> before = ts::list_dir(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = cli(dir.path(), c.args, c.options);
        // A run that hung is reported as such, before its exit status and messages are judged.
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, 1);
        // MatchesRegex has to match the whole text, and the class excludes newlines, so a second
        // line of any kind fails here.
        EXPECT_THAT(r.err, MatchesRegex("gorblet: [^\n]*\n"));
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(ts::list_dir(dir.path()), before);
    }
}

} // namespace
} // namespace e2e
