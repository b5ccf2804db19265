// Inputs with nothing in them and damaged ones, of every format: one line of
// the program's own, whatever the decoder thinks of the file.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
namespace fs = std::filesystem;
namespace ts = testsupport;

// The WAV reader is the program's own; every other format comes through
// libsndfile, whose AIFF and AU readers take a header's count on trust.
TEST(Inputs, AnInputWithNoFramesIsRefusedWhateverTheLength) {
    ts::ScratchFolder dir;
    const ts::Bytes header = ts::canonical_header(0);
    ts::write_bytes(dir.path() / "empty.wav", header);
    std::vector<std::string> names = {"empty.wav"};
#ifdef GORBLET_HAVE_SNDFILE
    if (std::system("command -v sox >/dev/null 2>&1") == 0) {
        ts::write_file(dir.path() / "talk.wav", talk());
        const std::string d = "'" + dir.path().string() + "/";
        ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 " + d + "empty.flac' trim 0 0").c_str()),
                  0);
        for (const char* format : {"aiff", "au"}) {
            const fs::path whole = dir.path() / ("whole." + std::string(format));
            ASSERT_EQ(
                std::system(("sox " + d + "talk.wav' " + d + "whole." + format + "'").c_str()), 0);
            // The header alone, which still declares the whole recording.
            const std::string bytes = ts::read_file(whole);
            const std::size_t audio =
                format == std::string("aiff")
                    ? bytes.find("SSND") + 16
                    : static_cast<std::size_t>(static_cast<unsigned char>(bytes[6]) << 8 |
                                               static_cast<unsigned char>(bytes[7]));
            ts::write_file(dir.path() / ("short." + std::string(format)), bytes.substr(0, audio));
            fs::remove(whole);
            names.push_back("short." + std::string(format));
        }
        names.push_back("empty.flac");
    }
#endif
    const std::vector<std::string> before = ts::list_dir(dir.path());
    for (const std::string& name : names) {
        for (const std::vector<std::string>& length :
             {std::vector<std::string>{}, std::vector<std::string>{"-l", "3"}}) {
            SCOPED_TRACE(name + (length.empty() ? "" : " -l 3"));
            std::vector<std::string> args = {"-q", "--seed", "1", "-o", "out.wav"};
            args.insert(args.end(), length.begin(), length.end());
            args.push_back(name);
            const RunResult r = cli(dir.path(), args);
            EXPECT_EQ(r.exit_status, 1);
            EXPECT_EQ(r.err, "gorblet: " + name + " holds no audio frames\n");
            EXPECT_EQ(ts::list_dir(dir.path()), before);
        }
    }
}

#ifdef GORBLET_HAVE_SNDFILE
// libmpg123 prints its complaints on standard error itself, also with -q:
// they come out as the program's warnings, and a file it cannot decode as
// one line of the program's.
TEST(Inputs, ADamagedMp3IsOneLineOfOurs) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed (scripts/setup-debian.sh installs it)";
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -i '" + dir.path().string() +
                           "/talk.wav' -t 2 '" + dir.path().string() + "/talk.mp3'")
                              .c_str()),
              0);
    std::string mp3 = ts::read_file(dir.path() / "talk.mp3");
    ts::write_file(dir.path() / "cut.mp3", mp3.substr(0, 100));
    for (std::size_t i = 600; i < mp3.size(); i += 97)
        mp3[i] = static_cast<char>(mp3[i] ^ 0x5a);
    ts::write_file(dir.path() / "garbled.mp3", mp3);
    fs::remove(dir.path() / "talk.mp3");

    const RunResult cut = cli(dir.path(), {"-q", "--seed", "1", "-o", "out.wav", "cut.mp3"});
    EXPECT_EQ(cut.exit_status, 1);
    EXPECT_EQ(cut.err, "gorblet: cut.mp3 is damaged: its decoder cannot read it\n");

    const RunResult garbled =
        cli(dir.path(), {"-q", "--seed", "1", "-o", "out.wav", "garbled.mp3"});
    expect_success(garbled);
    EXPECT_THAT(garbled.err, HasSubstr("gorblet: warning: garbled.mp3: the decoder says: "));
    EXPECT_THAT(garbled.err, MatchesRegex("(gorblet: warning: garbled.mp3: [^\n]*\n)+"));
    EXPECT_LE(std::count(garbled.err.begin(), garbled.err.end(), '\n'), 4);
}
#endif

/// Two seconds of speech-like mono in 32-bit float, with `bad` at frame 3000.
ts::Bytes float_speech(float bad) {
    const std::vector<std::int16_t> values = ts::speech_like(2, 1);
    ts::Bytes audio;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const float v = i == 3000 ? bad : values[i] / 32768.0f;
        const ts::Bytes value = ts::le(std::bit_cast<std::uint32_t>(v), 4);
        audio.insert(audio.end(), value.begin(), value.end());
    }
    return ts::fmt_and_data(ts::fmt_body(3, 1, 44100, 32), audio);
}

// One infinity or NaN in a float input or target would set the level by
// itself (the rest turned down 60 dB, a click at full scale left): the file
// is refused, naming the frame.
TEST(Inputs, ANonFiniteSampleIsRefusedNamingTheFrame) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_bytes(dir.path() / "inf.wav", float_speech(std::numeric_limits<float>::infinity()));
    ts::write_bytes(dir.path() / "nan.wav", float_speech(std::numeric_limits<float>::quiet_NaN()));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* file;
    };
    const Case cases[] = {
        {"an input", {"-l", "1", "inf.wav"}, "inf.wav"},
        {"an input with a level asked for", {"-l", "1", "--level", "-20", "nan.wav"}, "nan.wav"},
        {"a target", {"--onto", "nan.wav", "--snr", "0", "talk.wav"}, "nan.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-q", "--seed", "1", "-o", "out.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = cli(dir.path(), args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.err, std::string("gorblet: cannot read ") + c.file +
                             ": frame 3000 holds a value that is not a finite number (an "
                             "infinity or NaN)\n");
        EXPECT_FALSE(fs::exists(dir.path() / "out.wav"));
    }
}

} // namespace
} // namespace e2e
