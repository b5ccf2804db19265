// The command line's options read in process: what each value gives, what
// is refused and why, the output's default name, and the command line that
// is spelt back.

#include "app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace gorblet::app;

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Args = std::vector<std::string>;

// Brackets set the words apart, so that an empty argument or one with a space stays visible in a
// failure: {"-l", ""} reads as [-l][].
std::string trace(const Args& args) {
    std::string text;
    for (const std::string& arg : args)
        text += "[" + arg + "]";
    return text;
}

/// The message that refuses `args`; empty when they are taken.
std::string refusal(const Args& args) {
    // Only a UsageError counts as a refusal; an exception of another type leaves this function and
    // fails the test that called it. Since an empty string stands for success, a table can hold a
    // row that must be taken beside rows that must be refused.
    try {
        parse_options(args);
        return "";
    } catch (const UsageError& e) {
        return e.what();
    }
}

// How `message` is compared depends on the test: OptionsRefused and the endless lengths take it as
// the beginning of the refusal, the length caps as the whole of it.
struct Refused {
    Args args;
    std::string message;
};

/// A test's name made of the words of `args`: letters and digits kept,
/// every other run of characters one underscore, after the case's number.
std::string name_of(std::size_t index, const Args& args) {
    // GoogleTest takes only letters, digits and underscores in the name of a parameterised test,
    // and each name once. The index keeps rows apart whose words come out alike: {"-a.wav"} as row
    // 2 becomes case2_a_wav.
    std::string name = "case" + std::to_string(index);
    for (const std::string& arg : args) {
        // This underscore is added without a look at the character before it, so an argument that
        // ended in punctuation leaves two in a row: --output= and x.wav give _output__x_wav.
        name += '_';
        // name.back() has a character to read from the start, since the name begins as "case" and
        // the index. The cast is needed because std::isalnum is undefined for a negative char,
        // which a byte above 0x7f may be.
        for (const char ch : arg)
            if (std::isalnum(static_cast<unsigned char>(ch)))
                name += ch;
            else if (name.back() != '_')
                name += '_';
    }
    return name;
}

class OptionsRefused : public ::testing::TestWithParam<Refused> {};

// StartsWith lets a row give only as much of a message as it wants to hold to. No row's message is
// empty, so arguments that are taken, for which refusal() gives an empty string, fail the test.
TEST_P(OptionsRefused, WithAMessageNamingTheOption) {
    EXPECT_THAT(refusal(GetParam().args), StartsWith(GetParam().message));
}

// A short spelling is refused under the long name: -t 257 is reported as --talkers. The
// --loop-fade rows set the fade against the length: 2000.5 ms against 2 s, and the default of 150
// ms against 0.1 s, which is 100 ms. --as-session refuses --fade 0 although 0 is the fade it sets
// itself, so giving the option is enough to be refused, whatever its value.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionsRefused,
    ::testing::ValuesIn(std::vector<Refused>{
        // Nothing after the = is no value, not a reason to take the next word.
        {{"--output=", "x.wav", "y.wav"}, "--output needs a value"},
        {{"--edit-list=", "notes.txt", "in.wav"}, "--edit-list needs a value"},
        {{"-a.wav"}, "unknown option -a.wav"},
        {{"a.wav", "-a.wav"}, "unknown option -a.wav"},
        {{"--spread=--0.5", "a.wav"},
         "--spread takes a share of the stereo field from 0 to 1, "
         "not '--0.5'"},
        {{"--level=--3", "a.wav"}, "--level takes a level in dBFS from -60 to 0, not '--3'"},
        {{"--loop=yes", "a.wav"}, "--loop takes no value"},
        {{"--stats=1", "a.wav"}, "--stats takes no value"},
        {{"--no-sync=0", "a.wav"}, "--no-sync takes no value"},
        {{"--quiet=", "a.wav"}, "--quiet takes no value"},
        {{"-t", "257", "a.wav"}, "--talkers takes a whole number from 1 to 256, not '257'"},
        {{"-t", "1e2", "a.wav"}, "--talkers takes a whole number from 1 to 256, not '1e2'"},
        {{"-l", "1e3", "a.wav"},
         "--length takes a number of seconds above 0 (90, 90.25), as "
         "MM:SS (1:30) or HH:MM:SS (01:02:03.5), or inf, not '1e3'"},
        {{"-l", "nan", "a.wav"}, "--length takes a number of seconds"},
        {{"--fade", "inf", "a.wav"}, "--fade takes a number of milliseconds from 0 to 50"},
        {{"--fade", "-1", "a.wav"}, "--fade takes a number of milliseconds from 0 to 50"},
        {{"--threshold", "-5%", "a.wav"}, "--threshold takes a percentage of full scale"},
        {{"--threshold", "dB", "a.wav"}, "--threshold takes a percentage of full scale"},
        {{"--threshold", "-121dB", "a.wav"}, "--threshold takes a percentage of full scale"},
        {{"--seed", "+5", "a.wav"}, "--seed takes a whole number from 0 to 4294967295, not '+5'"},
        {{"--channels", " 1", "a.wav"}, "--channels takes a whole number from 1 to 64, not ' 1'"},
        {{"--bits", "32", "a.wav"}, "--bits takes 16, 24 or 32f, not '32'"},
        // Every value is checked, also one given again later.
        {{"-i", "4", "-i", "6", "a.wav"}, "--intelligibility takes a whole number from 5 to 12"},
        {{"a.wav", ""}, "an input's name is empty"},
        {{"--loop-fade", "100", "a.wav"}, "--loop-fade is the crossfade of --loop"},
        {{"-o", "x.FLAC", "--bits", "32f", "a.wav"}, "--bits 32f cannot go into a FLAC file"},
        {{"--edit-list", "-", "a.wav"}, "--edit-list takes a file name; it cannot go to"},
        {{"-j", "2", "a.wav"}, "--jobs goes with --batch, which is not given"},
        {{"--shard", "1/2", "a.wav"}, "--shard goes with --batch"},
        {{"--shard", "3/2", "--batch", "j.csv"},
         "--shard takes K/N, two whole numbers with 1 <= K <= N"},
        {{"--shard", "0/2", "--batch", "j.csv"}, "--shard takes K/N"},
        {{"--skip-existing", "a.wav"}, "--skip-existing goes with --batch"},
        {{"--loop", "-l", "2", "--loop-fade", "2000.5", "a.wav"},
         "--loop-fade 2000.5 ms is longer than the output, 2 s"},
        {{"--loop", "-l", "0.1", "a.wav"}, "--loop-fade 150 ms is longer than the output, 0.1 s"},
        {{"--as-session", "--rate", "48000", "a.wav"},
         "--as-session makes the session's file, which --rate would change"},
        {{"--fade", "0", "--as-session", "a.wav"},
         "--as-session makes the session's file, which --fade would change"},
        {{"--as-session", "-t", "2", "a.wav"},
         "--as-session makes the session's file, which --talkers would change"},
        {{"--as-session", "a.wav", "b.wav"}, "--as-session scrambles one input"},
        {{"--as-session", "-o", "x.flac", "a.wav"}, "--as-session writes a WAV file"},
    }),
    [](const auto& test) { return name_of(test.index, test.param.args); });

// An empty value was taken as none given: --seed '' made an unrepeatable
// run, --edit-list '' no edit list.
TEST(Options, AnEmptyValueIsRefusedForEveryOptionThatTakesOne) {
    // Flags such as --loop are not in this list because they refuse a value instead of needing
    // one. An option is covered here only once its name is added by hand.
    const char* const options[] = {
        "-o",       "--output",    "-l",     "--length",    "-t",      "--talkers",
        "-i",       "--seed",      "--fade", "--threshold", "--level", "--lufs",
        "--spread", "--loop-fade", "--rate", "--channels",  "--bits",  "--edit-list"};
    for (const std::string option : options) {
        // The value is given as an empty word of its own and, for a long name, also as nothing
        // after the =, there as the last argument so that no next word could be taken for it.
        // --loop is in both lines so that --loop-fade cannot be refused for want of it instead.
        std::vector<Args> given = {{"--loop", option, "", "a.wav"}};
        if (option.starts_with("--"))
            given.push_back({"--loop", "a.wav", option + "="});
        for (const Args& args : given) {
            SCOPED_TRACE(trace(args));
            const std::string message = refusal(args);
            EXPECT_THAT(message, HasSubstr(" needs a value"));
            // The exact text is asked for only with a long name; for a short one such as -t the
            // check above leaves open which spelling the message uses.
            if (option.starts_with("--")) {
                EXPECT_EQ(message, option + " needs a value");
            }
        }
    }
}

// The limit is reached in both ways: 256 inputs without --talkers count as one talker each, and
// --talkers 256 asks for as many from a single input.
TEST(Options, TakeAtMost256TalkersAndInputs) {
    Args inputs;
    // The inputs are counted by max_talkers but the results are compared with a written 256, so
    // changing the constant alone fails this test.
    for (int i = 0; i < max_talkers; ++i)
        inputs.push_back("in" + std::to_string(i) + ".wav");
    EXPECT_EQ(talker_count(parse_options(inputs)), 256);
    Args talkers = {"-t", "256", "a.wav"};
    EXPECT_EQ(talker_count(parse_options(talkers)), 256);
    inputs.push_back("one-more.wav");
    EXPECT_EQ(refusal(inputs), "gorblet takes at most 256 inputs (a talker each), not 257");
}

// `field` is a plain function pointer, to which a lambda converts only while it captures nothing.
// Results of different types all pass through double: flags become 1 or 0, and the largest seed,
// 4294967295, still fits exactly.
struct Taken {
    Args args;
    double (*field)(const Options&);
    double expected;
};

// -1 stands for no length given; an accepted --length cannot be mistaken for it, since lengths
// must be above 0.
double length(const Options& o) {
    return o.request.length_seconds.value_or(-1);
}
/// -1 for auto.
double threshold(const Options& o) {
    return o.request.silence_threshold.value_or(-1);
}
// 1 stands for no RMS level set. The range of --level ends at 0, so a given level cannot be
// mistaken for it.
double level(const Options& o) {
    return o.request.streaming->level.rms_db.value_or(1);
}

TEST(Options, EachValueSetsItsFieldOfTheRun) {
    // Thresholds come out as sample values with 32767 as full scale: 5% is 1638.35 and becomes
    // 1638, 2.5% is 819.175 and becomes 819, and -30dB is 32767 * 10^(-30/20), about 1036.2, and
    // becomes 1036. A number without a unit is a percentage. Of a repeated option the last one
    // counts, so 5% followed by auto is auto. Two talkers, by inputs or by -t, bring a level of
    // -26; one talker brings none, and --lufs leaves it unset.
    const Taken cases[] = {
        {{"a.wav"}, length, -1},
        {{"-l", "10.123456", "a.wav"}, length, 10.123456},
        {{"-l2.5", "a.wav"}, length, 2.5},
        {{"--length", "3", "--length=12173", "a.wav"}, length, 12173},
        {{"a.wav"}, [](const Options& o) { return o.request.streaming->render.fade_ms; }, 5},
        {{"--fade", "0.5", "a.wav"},
         [](const Options& o) { return o.request.streaming->render.fade_ms; },
         0.5},
        {{"a.wav"}, threshold, -1},
        {{"--threshold", "5%", "--threshold", "auto", "a.wav"}, threshold, -1},
        {{"--as-session", "a.wav"}, threshold, 1638},
        {{"--as-session", "a.wav"},
         [](const Options& o) { return o.request.streaming->render.fade_ms; },
         0},
        {{"--threshold", "5", "a.wav"}, threshold, 1638},
        {{"--threshold", "2.5%", "a.wav"}, threshold, 819},
        {{"--threshold", "100", "a.wav"}, threshold, 32767},
        {{"--threshold", "-30dB", "a.wav"}, threshold, 1036},
        {{"--threshold", "0db", "a.wav"}, threshold, 32767},
        {{"a.wav"}, level, 1},
        {{"a.wav", "b.wav"}, level, -26},
        {{"-t", "2", "a.wav"}, level, -26},
        {{"--level", "-0.25", "a.wav"}, level, -0.25},
        {{"--lufs", "-23", "a.wav", "b.wav"}, level, 1},
        {{"--seed", "4294967295", "a.wav"},
         [](const Options& o) { return static_cast<double>(o.seed.value()); },
         4294967295.0},
        {{"-i", "12", "a.wav"},
         [](const Options& o) { return static_cast<double>(o.request.intelligibility); },
         12},
        {{"--spread", "1", "a.wav"},
         [](const Options& o) { return o.request.streaming->render.spread; },
         1},
        {{"--loop", "--loop-fade", "5000", "a.wav"},
         [](const Options& o) { return o.request.streaming->loop_fade_ms; },
         5000},
        {{"--rate", "8000", "a.wav"},
         [](const Options& o) { return static_cast<double>(o.request.streaming->format.rate_hz); },
         8000},
        {{"--channels", "1", "a.wav"},
         [](const Options& o) { return static_cast<double>(o.request.streaming->format.channels); },
         1},
        {{"--bits", "24", "a.wav"},
         [](const Options& o) {
             // The sample type is no number, so the lambda answers 1 for the expected type and 0
             // for another to fit the table.
             return o.request.streaming->format.type == SampleType::pcm24 ? 1.0 : 0.0;
         },
         1},
        {{"--bits", "32f", "a.wav"},
         [](const Options& o) {
             return o.request.streaming->format.type == SampleType::float32 ? 1.0 : 0.0;
         },
         1},
        {{"a.wav"}, [](const Options& o) { return o.request.sync ? 1.0 : 0.0; }, 1},
        {{"--no-sync", "a.wav"}, [](const Options& o) { return o.request.sync ? 1.0 : 0.0; }, 0},
        {{"--stats", "a.wav"},
         [](const Options& o) { return o.request.measure_output ? 1.0 : 0.0; },
         1},
        {{"-q", "a.wav"}, [](const Options& o) { return o.quiet ? 1.0 : 0.0; }, 1},
        // A name that starts with - is an input after --.
        {{"--", "-a.wav"},
         [](const Options& o) { return o.request.inputs == Args{"-a.wav"} ? 1.0 : 0.0; },
         1},
    };
    for (const Taken& c : cases) {
        SCOPED_TRACE(trace(c.args));
        // The comparison is exact, without a tolerance, so 10.123456 has to be read as the very
        // double that the literal in the table is.
        EXPECT_EQ(c.field(parse_options(c.args)), c.expected);
    }
}

struct LengthForm {
    std::string text;
    double seconds;
};

TEST(Options, LengthsAreReadAsSecondsOrAClockAndSpeltBackToTheSameValue) {
    // Clock fields add up by 3600 and 60: 01:02:03.5 is 3600 + 120 + 3.5 = 3723.5, and 400:00:00
    // is 400 * 3600 = 1440000.
    const LengthForm cases[] = {
        {"90", 90},
        {"90.25", 90.25},
        {"0.000001", 0.000001},
        {"12174", 12174}, // beyond what the session's plain WAV holds
        {"1:30", 90},
        {"0:00.5", 0.5},
        {"1:30.1", 90.1},
        {"90:00", 5400}, // the first field has no bound
        {"01:02:03.5", 3723.5},
        {"1:59:59.999", 7199.999},
        {"400:00:00", 1440000},
        {"inf", std::numeric_limits<double>::infinity()},
    };
    for (const LengthForm& c : cases) {
        SCOPED_TRACE(c.text);
        // The output is standard output in every row because inf is refused with a file.
        const Args args = {"-l", c.text, "-o", "-", "a.wav"};
        const Options o = parse_options(args);
        // ASSERT ends the test here when no length was set, since the next line dereferences the
        // optional.
        ASSERT_TRUE(o.request.length_seconds);
        const double value = *o.request.length_seconds;
        // The very number the seconds alone give: 1:30.1 is 90.1.
        EXPECT_EQ(value, c.seconds);
        // The command line's word gives the very same value again.
        const std::string line = command_line_of(o, 7);
        // 9 is the size of "--length " with its space, so `at` is where the value starts, and the
        // word runs to the next space: "--length 90 --intelligibility 8" gives 90. This relies on
        // the value holding no space and on another option following it.
        const auto at = line.find("--length ") + 9;
        const std::string word = line.substr(at, line.find(' ', at) - at);
        // Equality also holds for the inf row, as infinity compares equal to itself.
        EXPECT_EQ(*parse_options({"-l", word, "-o", "-", "a.wav"}).request.length_seconds, value)
            << word;
    }
}

TEST(Options, LengthsInNoneOfTheFormsAreRefused) {
    // After the first field, a field has exactly two digits and stays below 60: 1:5, 1:005 and
    // 1:60 break this for the seconds, 1:2:03 and 1:60:00 for the minutes. A fraction belongs to
    // the last field alone and needs digits after its point. inf is taken in lower case only and
    // not as a field of a clock. The last row shows that a first field of twenty digits is
    // refused, although 59 is no bound for it.
    const char* const texts[] = {"0",         "0:00",    "-1:30",
                                 "+90",       " 90",     "90 ",
                                 "1e3",       "1:60",    "1:5",
                                 "1:005",     "1:60:00", "1:2:03",
                                 "1::30",     ":30",     "1:30:",
                                 "1:30.",     "1:-3",    "1.5:30",
                                 "1:30.5:00", "1:2:3:4", "1:30.5.5",
                                 "inf:00",    "Inf",     "infinity",
                                 "nan",       "0x10",    "99999999999999999999:00"};
    for (const std::string text : texts) {
        SCOPED_TRACE(text);
        // The refused text is part of the expected beginning, quotes included, so a message that
        // trimmed the space of " 90" would fail.
        EXPECT_THAT(refusal({"-l", text, "a.wav"}),
                    StartsWith("--length takes a number of seconds above 0 (90, 90.25), as "
                               "MM:SS (1:30) or HH:MM:SS (01:02:03.5), or inf, not '" +
                               text + "'"));
    }
}

// The cap is the output format's: FLAC counts 36 bits of frames, WAV goes on
// as RF64. One talker without a loop may keep a last piece of up to
// --intelligibility chunks past the length, which the cap leaves room for.
TEST(Options, ALengthIsHeldToWhatTheOutputsFormatHolds) {
    // FLAC's 36 bits give 68719476736 frames. At 44100 Hz, 1558264 seconds are 68719442400 frames,
    // and one second more goes past that. The WAV limits follow from 2^64 bytes: 32-bit float
    // stereo takes 8 bytes a frame, so at 192000 Hz a second is 1536000 bytes and 12009599006321
    // is the last whole second that fits. A length given as a clock is reported in seconds:
    // 99:25:14 is 357914.
    const Refused cases[] = {
        {{"-l", "1558264", "-o", "x.flac", "a.wav"}, ""},
        {{"-l", "1558265", "-o", "x.flac", "a.wav"},
         "--length 1558265 is more than a FLAC file holds in 16-bit stereo at 44100 Hz: at "
         "most 1558264 seconds (432:51:04)"},
        {{"-l", "99:25:14", "--rate", "192000", "-o", "x.flac", "a.wav", "b.wav"},
         "--length 357914 is more than a FLAC file holds in 16-bit stereo at 192000 Hz: at "
         "most 357913 seconds (99:25:13)"},
        {{"-l", "12009599006321", "--rate", "192000", "--bits", "32f", "a.wav"}, ""},
        // At a rate of 2^16 Hz a mix of 2^46 seconds would count 2^63 frames
        // over its two passes.
        {{"-l", "70368744177664", "--rate", "65536", "-t", "2", "a.wav"},
         "--length 70368744177664 is more than a WAV file (RF64 beyond 4 GiB) holds in 16-bit "
         "stereo at 65536 Hz: at most 70368744177663 seconds (19546873382:41:03)"},
        {{"-l", "1558265", "--channels", "1", "--bits", "24", "-o", "x.flac", "a.wav"},
         "--length 1558265 is more than a FLAC file holds in 24-bit mono at 44100 Hz: at most "
         "1558264 seconds (432:51:04)"},
        {{"-l", "12009599006322", "--rate", "192000", "--bits", "32f", "a.wav"},
         "--length 12009599006322 is more than a WAV file (RF64 beyond 4 GiB) holds in 32-bit "
         "float stereo at 192000 Hz: at most 12009599006321 seconds (3335999723:58:41)"},
        {{"-l", "64051194700381", "--rate", "48000", "--bits", "24", "-t", "2", "-o", "-", "a.wav"},
         "--length 64051194700381 is more than a WAV stream (RF64 beyond 4 GiB) holds in 24-bit "
         "stereo at 48000 Hz: at most 64051194700380 seconds (17791998527:53:00)"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(trace(c.args));
        // The whole message is compared because the longest length that fits and its clock
        // spelling stand at the end, where a check of the beginning would miss them.
        EXPECT_EQ(refusal(c.args), c.message);
    }
}

TEST(Options, AnEndlessLengthGoesToStandardOutputWithoutWhatNeedsItsEnd) {
    // The first row is taken with several talkers and --lufs, so neither of them needs the end of
    // the output. The row without -o is refused like the one with x.flac, because the default
    // output is a file too.
    const Refused cases[] = {
        {{"-l", "inf", "-o", "-", "-t", "3", "--lufs", "-23", "a.wav"}, ""},
        {{"-l", "inf", "a.wav"}, "--length inf streams to standard output without end; give -o -"},
        {{"-l", "inf", "-o", "x.flac", "a.wav"}, "--length inf streams to standard output"},
        {{"-l", "inf", "-o", "-", "--loop", "a.wav"}, "--length inf has no end for --loop"},
        {{"-l", "inf", "-o", "-", "--edit-list", "e.csv", "a.wav"},
         "--length inf writes no --edit-list"},
        {{"-l", "inf", "-o", "-", "--stats", "a.wav"}, "--length inf gives no --stats"},
        {{"-l", "inf", "-o", "-", "--report", "r.json", "a.wav"},
         "--length inf writes no --report"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(trace(c.args));
        // An empty message needs a branch of its own: StartsWith("") matches any text, so a
        // refusal would pass where none is wanted.
        if (c.message.empty())
            EXPECT_EQ(refusal(c.args), "");
        else
            EXPECT_THAT(refusal(c.args), StartsWith(c.message));
    }
}

// --help answers before the values given with it are checked.
TEST(Options, HelpAndVersionComeBeforeAnyCheck) {
    // The values beside the help and version options are ones a check would refuse, such as 0
    // talkers, and no row names an input. parse_options is called directly, so a UsageError fails
    // the test instead of being turned into text.
    for (const Args& args : {Args{"--help"}, Args{"--seed", "x", "-h"}, Args{"-h", "-t", "0"},
                             Args{"--version", "-l", "ten"}}) {
        SCOPED_TRACE(trace(args));
        // Looking at args[0] is enough, because --version comes first in its row and the other
        // rows expect the help text, wherever -h stands in them.
        EXPECT_THAT(parse_options(args).short_circuit,
                    StartsWith(args[0] == "--version" ? "gorblet " : "Turns recordings"));
    }
}

struct Named {
    std::string input;
    std::string output;
};

TEST(Options, TheOutputIsNamedAfterTheFirstInput) {
    const Named cases[] = {
        {"talk.wav", "talk_out.wav"},
        {"talk", "talk_out.wav"},
        {"a.b.flac", "a.b_out.wav"},
        {"dir.d/talk", "dir.d/talk_out.wav"},
        {"dir\\talk.wav", "dir\\talk_out.wav"},
        {".hidden", ".hidden_out.wav"},
        {"dir/.hidden", "dir/.hidden_out.wav"},
        {".hidden.wav", ".hidden_out.wav"},
    };
    for (const Named& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(output_path(parse_options({c.input})), c.output);
    }
    // A name given with -o is used as it stands, without the suffix.
    EXPECT_EQ(output_path(parse_options({"-o", "x.flac", "a.wav"})), "x.flac");
}

struct Echo {
    Args args;
    std::string line;
};

TEST(Options, TheCommandLineSpellsEverySettingSoThatItReadsBackTheSame) {
    // The seed in the line is the 7 passed to command_line_of, also where --seed 1 was given.
    // Defaults are written out, while -q, --stats, --no-sync and --edit-list leave no trace. The
    // threshold 2.50% keeps its last zero and the level -0 its sign. In the third row 0.150001 s
    // is 150.001 ms, just enough for the default loop fade of 150 ms. The -- before the inputs
    // keeps -x y.wav from being read as an option.
    const Echo cases[] = {
        {{"a.wav"},
         "gorblet --seed 7 --intelligibility 8 --fade 5 --threshold auto --rate 44100 --channels "
         "2 --bits 16 --output a_out.wav -- a.wav"},
        // Six digits were 10.1235 and 2.34568: another length, other fades.
        {{"-q", "--seed", "1", "-l", "10.123456", "--fade", "2.345678", "--threshold", "-30dB",
          "-i", "5", "--stats", "--no-sync", "--edit-list", "e.csv", "-o", "out.flac", "a.wav"},
         "gorblet --seed 7 --length 10.123456 --intelligibility 5 --fade 2.345678 --threshold "
         "-30dB --rate 44100 --channels 2 --bits 16 --output out.flac -- a.wav"},
        {{"-t", "3", "--spread", "0.1", "--loop", "--lufs", "-23.5", "--rate", "48000",
          "--channels", "1", "--bits", "32f", "-l", "0.150001", "a.wav", "b.wav"},
         "gorblet --seed 7 --length 0.150001 --talkers 3 --intelligibility 8 --fade 5 "
         "--threshold auto --lufs -23.5 --spread 0.1 --loop --loop-fade 150 --rate 48000 "
         "--channels 1 --bits 32f --output a_out.wav -- a.wav b.wav"},
        {{"--level", "-0", "--threshold", "2.50%", "-o", "-", "it's.wav", "--", "-x y.wav",
          "line\nbreak.wav"},
         "gorblet --seed 7 --intelligibility 8 --fade 5 --threshold 2.50% --level -0 --rate "
         "44100 --channels 2 --bits 16 --output - -- 'it'\\''s.wav' '-x y.wav' "
         "$'line\\nbreak.wav'"},
    };
    for (const Echo& c : cases) {
        SCOPED_TRACE(trace(c.args));
        EXPECT_EQ(command_line_of(parse_options(c.args), 7), c.line);
    }
}

// Settings by name reach the very run the command line's words do, through
// the same rows: the same fields, defaults and derived settings, and the
// same refusals.
struct ByName {
    // Settings use the long option names without their dashes, and a flag is given as "1" or "0".
    std::string name;
    std::vector<Setting> settings;
    Args args; ///< the same, as words (without the inputs)
};

class OptionsByName : public ::testing::TestWithParam<ByName> {};

TEST_P(OptionsByName, MakeTheRunOfTheSameWords) {
    const ByName& c = GetParam();
    Args args = c.args;
    // The -- closes the options before the inputs are added; the call by name gets the same two
    // inputs as a list of its own.
    args.insert(args.end(), {"--", "a.wav", "b.wav"});
    std::string from_words;
    std::string from_names;
    // Each side has its own try block, so a refusal of the words does not keep the names from
    // being tried. Either string ends up as a command line or as a message, which lets one
    // comparison cover rows that are taken and rows that are refused, and fails when only one side
    // refuses.
    try {
        from_words = command_line_of(parse_options(args), 7);
    } catch (const UsageError& e) {
        from_words = e.what();
    }
    try {
        from_names = command_line_of(options_of(c.settings, {"a.wav", "b.wav"}), 7);
    } catch (const UsageError& e) {
        from_names = e.what();
    }
    EXPECT_EQ(from_names, from_words);
}

// A thread's runs by name share one table of rows: each starts from the
// defaults whatever the one before set, or left half set when refused.
TEST(Options, EachRunByNameStartsFromTheDefaults) {
    // This has to run before the calls below: it is the line of a run with nothing set, kept to
    // compare with once they have used the table.
    const std::string fresh = command_line_of(options_of({}, {"a.wav"}), 7);
    // The result is dropped; the call matters only for the values it could leave behind in the
    // shared rows.
    options_of({{"talkers", "3"},
                {"level", "-20"},
                {"threshold", "5%"},
                {"lead-in", "1"},
                {"seed", "9"},
                {"onto", "t.wav"},
                {"snr", "3"}},
               {"a.wav", "b.wav", "c.wav"});
    // 0.5 is a valid spread and 300 is above the limit of 256, so a good setting stands beside the
    // one that causes the refusal.
    EXPECT_THROW(options_of({{"spread", "0.5"}, {"talkers", "300"}}, {"a.wav"}), UsageError);
    EXPECT_EQ(command_line_of(options_of({}, {"a.wav"}), 7), fresh);
}

// A flag set to "0" has no counterpart in `args`, because on the command line a flag takes no
// value and is turned off by leaving it out. The mix of three talkers gives no level, so both
// sides have to derive the same one.
INSTANTIATE_TEST_SUITE_P(
    Options, OptionsByName,
    ::testing::Values(
        ByName{"nothing", {}, {}},
        ByName{"a mix with its derived level",
               {{"talkers", "3"}, {"length", "1:30"}, {"spread", "0.5"}, {"loop", "1"}},
               {"-t", "3", "-l", "1:30", "--spread", "0.5", "--loop"}},
        ByName{"a target and its options",
               {{"onto", "t.wav"}, {"snr", "-5"}, {"lead-in", "0.5"}, {"channels", "1"}},
               {"--onto", "t.wav", "--snr", "-5", "--lead-in", "0.5", "--channels", "1"}},
        ByName{"a flag turned off", {{"loop", "0"}, {"threshold", "5%"}}, {"--threshold", "5%"}},
        ByName{"a value refused", {{"talkers", "300"}}, {"--talkers", "300"}},
        ByName{"a value missing", {{"fade", ""}}, {"--fade="}},
        ByName{"options that do not go together",
               {{"level", "-20"}, {"lufs", "-23"}},
               {"--level", "-20", "--lufs", "-23"}},
        ByName{"an option without its target", {{"snr", "3"}}, {"--snr", "3"}}),
    [](const auto& test) {
        std::string name = test.param.name;
        // GoogleTest does not take spaces in a test's name. They are the only such characters in
        // the rows above; a row named with other punctuation would need it replaced here too.
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

} // namespace
