// --length inf on standard output: babble without end, as a WAV stream whose
// sizes are the placeholder, ended by its reader closing the pipe, which the
// program takes for a success, without a word; its start is the start of a
// finite output of the same seed.

#include "cli_support.h"
#include "process.h"

#include "run/Scene.h"
#include "scramble/PitchShift.h"
#include "support/audio_file.h"
#include "support/files.h"
#include "support/tools.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace ts = testsupport;

/// What a pipe's reader that takes `bytes` of the stream and closes it, as
/// `head -c` does, got of gorblet with `args`, and how gorblet ended.
struct Taken {
    int status = -1;
    std::string err;
    std::string out;
};

Taken take(const std::filesystem::path& dir, std::size_t bytes, std::vector<std::string> args) {
    RunOptions options;
    options.exe = "/bin/sh";
    // A program that never stops is stopped in the end, with status 124.
    options.args = {"-c",
                    "{ timeout 60 \"$0\" \"$@\" 2>err; echo $? >status; } | head -c " +
                        std::to_string(bytes) + " >out",
                    gorblet_exe().string()};
    options.args.insert(options.args.end(), args.begin(), args.end());
    const RunResult shell = run_gorblet(dir, "", options);
    EXPECT_EQ(shell.exit_status, 0) << shell.err;
    Taken taken;
    taken.status = std::stoi(ts::read_file(dir / "status"));
    taken.err = ts::read_file(dir / "err");
    taken.out = ts::read_file(dir / "out");
    return taken;
}

struct StreamCase {
    std::string name;
    std::vector<std::string> args;
    std::string channels;
    std::string rate;
    std::string precision;
};

class EndlessStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(EndlessStream, EndsWellAndSilentlyWhenItsReaderClosesThePipe) {
    const StreamCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    std::vector<std::string> args = {"--seed", "4", "-l", "inf", "-o", "-"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("talk.wav");
    // More than a block of the engine's, less than the material.
    const std::size_t bytes = 1'000'000;
    const Taken taken = take(dir.path(), bytes, args);
    EXPECT_EQ(taken.status, 0);
    EXPECT_EQ(taken.err, "");
    ASSERT_EQ(taken.out.size(), bytes);
    EXPECT_EQ(taken.out.substr(0, 4), "RIFF");
    EXPECT_EQ(taken.out.substr(4, 4), "\xFF\xFF\xFF\xFF");
    if (!ts::have_tools("soxi"))
        GTEST_SKIP() << "soxi is not installed";
    ts::write_file(dir.path() / "got.wav", taken.out);
    const auto fields = ts::soxi(dir.path() / "got.wav");
    EXPECT_EQ(fields.at("Channels"), c.channels);
    EXPECT_EQ(fields.at("Sample Rate"), c.rate);
    EXPECT_EQ(fields.at("Precision"), c.precision);
}

INSTANTIATE_TEST_SUITE_P(Babble, EndlessStream,
                         ::testing::Values(StreamCase{"one talker", {}, "2", "44100", "16-bit"},
                                           StreamCase{"a mix at a loudness, mono 24-bit at 48 kHz",
                                                      {"-t", "3", "--lufs", "-23", "--channels",
                                                       "1", "--bits", "24", "--rate", "48000"},
                                                      "1",
                                                      "48000",
                                                      "24-bit"}),
                         ByName());

// The stream's plan is drawn piece by piece, the same pieces as a finite
// plan of the seed: a talker alone is the finite file up to its end fade; a
// mix, whose level the stream finds over its first minute, is a minute's
// file to within the rounding of a gain measured without that file's end;
// so too a mix of voices from a bank, talkers shifted each on its own (up to
// the shift's trail, which hears the file's end coming), a channel per
// talker, and talkers in a scene or a room, whose convolutions carry their
// tails from block to block as the file's do.
struct StartCase {
    std::string name;
    std::vector<std::string> args;
    const char* length;
    int step;
    /// Frames at the file's end that may differ: its 5 ms fade, and a
    /// shift's trail.
    std::size_t tail = 220;
    bool shifts = false;
    /// What the build must make for the case, if anything.
    bool (*needs)() = nullptr;
};

/// A mono room of half a second: a direct sound and a decaying ring, longer
/// than a partition of its convolution and than a block of the stream.
std::string room_wav() {
    std::vector<std::int16_t> h(22050);
    for (std::size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<std::int16_t>(6000 * std::exp(-static_cast<double>(i) / 5000) *
                                         std::sin(0.21 * static_cast<double>(i)));
    h[0] = 16000;
    const testsupport::Bytes wav =
        testsupport::fmt_and_data(testsupport::fmt_body(1, 1, 44100, 16), testsupport::pcm16(h));
    return {wav.begin(), wav.end()};
}

class EndlessStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(EndlessStart, IsTheFiniteOutputOfItsSeed) {
    const StartCase& c = GetParam();
    if (c.shifts && !gorblet::scramble::pitch_shift_available())
        GTEST_SKIP() << "this build cannot shift voices";
    if (c.needs && !c.needs())
        GTEST_SKIP() << "this build makes no such scene";
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_file(dir.path() / "room.wav", room_wav());
    std::vector<std::string> finite = {"--seed", "6", "-l", c.length, "-o", "f.wav"};
    finite.insert(finite.end(), c.args.begin(), c.args.end());
    finite.push_back("talk.wav");
    expect_success(cli(dir.path(), finite));
    const std::string file = ts::read_file(dir.path() / "f.wav");
    std::vector<std::string> endless = {"--seed", "6", "-l", "inf", "-o", "-"};
    endless.insert(endless.end(), c.args.begin(), c.args.end());
    endless.push_back("talk.wav");
    const Taken taken = take(dir.path(), file.size(), endless);
    ASSERT_EQ(taken.status, 0);
    ts::write_file(dir.path() / "stream.wav", taken.out);
    const ts::Audio a = ts::read_audio(dir.path() / "f.wav");
    const ts::Audio b = ts::read_audio(dir.path() / "stream.wav");
    ASSERT_EQ(b.channels, a.channels);
    ASSERT_GE(b.values.size() + 64, a.values.size()) << "the stream's header is no longer";
    const auto channels = static_cast<std::size_t>(a.channels);
    for (std::size_t i = 0; i + channels * c.tail < a.values.size(); ++i)
        if (std::abs(a.values[i] - b.values[i]) > c.step)
            FAIL() << "value " << i << ": " << a.values[i] << " in the file, " << b.values[i]
                   << " in the stream";
}

// Into a file (`> f.wav`) a stream without end would write until the disk is
// full: it is the usage error that -o FILE is.
TEST(Babble, AnEndlessStreamIntoAFileIsAUsageError) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_file(dir.path() / "f.wav", "");
    RunOptions options;
    options.stdout_path = "f.wav";
    // Should it start all the same, it stops well short of a full disk.
    options.file_size_limit_bytes = std::uint64_t{1} << 24;
    const RunResult r = cli(dir.path(), {"-l", "inf", "-o", "-", "talk.wav"}, options);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "gorblet: --length inf streams without end, and standard output is a file "
                     "here, which it would fill; give a pipe\nTry 'gorblet --help'.\n");
    EXPECT_EQ(ts::read_file(dir.path() / "f.wav"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Babble, EndlessStart,
    ::testing::Values(
        StartCase{"one talker", {}, "20", 0}, StartCase{"a mix", {"-t", "3"}, "60", 1},
        StartCase{"voices from a bank",
                  {"-t", "3", "--voices", "2", "--voice-bank", "3"},
                  "60",
                  1,
                  220,
                  true},
        StartCase{"one talker shifted", {"--voices", "3"}, "20", 0, 20000, true},
        StartCase{
            "a channel per talker", {"-t", "3", "--layout", "talkers", "--channels", "3"}, "60", 1},
        StartCase{"a shifted voice on a channel of its own",
                  {"--layout", "talkers", "--channels", "2", "--voices", "2"},
                  "20",
                  0,
                  20000,
                  true},
        StartCase{"a binaural mix",
                  {"-t", "3", "--layout", "binaural"},
                  "60",
                  1,
                  220,
                  false,
                  gorblet::run::builds_binaural},
        StartCase{"first-order Ambisonics", {"-t", "3", "--layout", "ambisonics"}, "60", 1},
        StartCase{"a mix in a room",
                  {"-t", "3", "--room", "room.wav"},
                  "60",
                  1,
                  220,
                  false,
                  gorblet::run::builds_convolution},
        StartCase{"one talker heard binaurally in a room",
                  {"--layout", "binaural", "--room", "room.wav"},
                  "20",
                  // The file's last block, shorter, is convolved in other
                  // stretches: the same to within a step.
                  1,
                  220,
                  false,
                  gorblet::run::builds_binaural}),
    ByName());

} // namespace
} // namespace e2e
