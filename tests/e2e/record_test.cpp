// What a run records of itself: an edit list from which the output can be
// made again, row by row, and a report a JSON parser reads.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"
#include "support/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace ts = testsupport;

struct RebuildCase {
    std::string name;
    std::vector<std::string> args;
    int talkers;
    double spread;
    int channels;
};

class Rebuild : public ::testing::TestWithParam<RebuildCase> {};

/// The gain of `row` at its frame `k`, as the manual's EDIT LIST part
/// gives it.
double gain_at(const Row& row, long long k) {
    double g = std::pow(10.0, row.gain_db / 20);
    const double quarter = std::numbers::pi / 2;
    if (k < row.fade_in)
        g *= std::sin(quarter * (static_cast<double>(row.in_offset + k) + 0.5) /
                      static_cast<double>(row.in_length));
    if (k >= row.frames - row.fade_out)
        g *= std::cos(
            quarter *
            (static_cast<double>(row.out_length - row.out_offset - (row.frames - k)) + 0.5) /
            static_cast<double>(row.out_length));
    return g;
}

// Every output is the sum of its edit list's rows, each read from its input
// and scaled by its gain, rise and fall (and panned by --spread): rebuilt
// so, it is within one 16-bit step of the file everywhere.
TEST_P(Rebuild, TheOutputIsTheSumOfItsRows) {
    const RebuildCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_file(dir.path() / "again.wav", talk());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--edit-list", "e.csv", "-o", "out.wav", "talk.wav"});
    if (c.talkers > 1)
        args.push_back("again.wav");
    expect_success(cli(dir.path(), args));
    const std::vector<std::int16_t> in = wav_values(talk());
    const std::vector<std::int16_t> out = wav_values(ts::read_file(dir.path() / "out.wav"));
    const EditList list = read_edit_list(dir.path() / "e.csv");

    const auto frames = out.size() / static_cast<std::size_t>(c.channels);
    std::vector<double> mix(2 * frames, 0.0);
    for (const Row& r : list.rows) {
        ASSERT_LE(r.out_start + r.frames, static_cast<long long>(frames));
        ASSERT_LE(r.fade_in, r.frames);
        ASSERT_LE(r.fade_out, r.frames);
        const double place =
            c.talkers == 1 ? 0 : c.spread * (2.0 * (r.talker - 1) / (c.talkers - 1) - 1);
        const double angle = (place + 1) * std::numbers::pi / 4;
        for (long long k = 0; k < r.frames; ++k) {
            const double g = gain_at(r, k);
            const double left = g * in[static_cast<std::size_t>(2 * (r.src_start + k))];
            const double right = g * in[static_cast<std::size_t>(2 * (r.src_start + k) + 1)];
            double* at = &mix[static_cast<std::size_t>(2 * (r.out_start + k))];
            if (c.spread > 0) {
                at[0] += (left + right) * std::cos(angle) / std::numbers::sqrt2;
                at[1] += (left + right) * std::sin(angle) / std::numbers::sqrt2;
            } else {
                at[0] += left;
                at[1] += right;
            }
        }
    }
    double worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double made = c.channels == 2 ? mix[i] : (mix[2 * i] + mix[2 * i + 1]) / 2;
        const double miss = std::abs(made - out[i]);
        if (miss > worst) {
            worst = miss;
            where = i;
        }
    }
    EXPECT_LE(worst, 1.0) << "at value " << where << " of " << out.size();
}

INSTANTIATE_TEST_SUITE_P(
    EditList, Rebuild,
    ::testing::Values(
        RebuildCase{"one talker with fades", {"--seed", "4", "-l", "8"}, 1, 0, 2},
        RebuildCase{"one talker at hard joins", {"--seed", "4", "-l", "8", "--fade", "0"}, 1, 0, 2},
        RebuildCase{"a mix of four, spread, in mono",
                    {"--seed", "5", "-l", "6", "-t", "4", "--spread", "0.7", "--channels", "1"},
                    4,
                    0.7,
                    1},
        RebuildCase{"a loop of two with the longest fades",
                    {"--seed", "6", "-l", "5", "--loop", "--loop-fade", "400", "--fade", "50"},
                    2,
                    0,
                    2},
        RebuildCase{
            "a loop of one", {"--seed", "7", "-l", "4", "--loop", "--spread", "1"}, 1, 1, 2}),
    ByName());

/// What python3 prints running `script` with `r` the JSON value read from
/// `file`.
std::string python_json(const std::filesystem::path& file, const std::string& script) {
    const std::filesystem::path program = file.parent_path() / "read.py";
    ts::write_file(
        program, "import json, sys\nr = json.load(open(sys.argv[1], encoding='utf-8'))\n" + script);
    return ts::output_of("python3 " + ts::quoted(program) + " " + ts::quoted(file));
}

// A report on standard output that cannot be written there (a full disk, a
// closed descriptor, a pipe closed while SIGPIPE is ignored, as under
// Python) is a failure, never a success without it.
TEST(Report, OnStandardOutputThatFailsIsAFailure) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    struct Case {
        const char* name;
        const char* shell; ///< runs "$0" "$@", its stderr to err and its status to status
        const char* reason;
    };
    const Case cases[] = {
        {"a full disk", "\"$0\" \"$@\" >/dev/full 2>err; echo $? >status",
         "No space left on device"},
        {"a closed descriptor", "\"$0\" \"$@\" >&- 2>err; echo $? >status", "Bad file descriptor"},
        {"a closed pipe", "trap '' PIPE; { \"$0\" \"$@\" 2>err; echo $? >status; } | true",
         "Broken pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.exe = "/bin/sh";
        options.args = {"-c",      c.shell,    gorblet_exe().string(),
                        "-q",      "--seed",   "1",
                        "-l",      "1",        "-o",
                        "out.wav", "--report", "-",
                        "talk.wav"};
        const RunResult shell = run_gorblet(dir.path(), "", options);
        ASSERT_EQ(shell.exit_status, 0) << shell.err;
        EXPECT_EQ(ts::read_file(dir.path() / "status"), "1\n");
        EXPECT_EQ(ts::read_file(dir.path() / "err"),
                  std::string("gorblet: cannot write to standard output: ") + c.reason + "\n");
    }
}

// The report is one JSON object with the keys the manual lists, each with
// what the run did; standard output takes it when the audio goes to a file,
// and a name with bytes that are not UTF-8 is read back as Latin-1.
TEST(Report, IsOneJsonObjectWithTheRunsFacts) {
    if (!ts::have_tools("python3"))
        GTEST_SKIP() << "python3 is not installed";
    ts::ScratchFolder dir;
    const std::string odd = "t\xe9\"\\\x01.wav";
    ts::write_file(dir.path() / "talk.wav", talk());
    ts::write_file(dir.path() / odd, talk());
    const RunResult run =
        cli(dir.path(), {"-q", "--seed", "11", "-l", "3", "-t", "3", "--report", "r.json",
                         "--edit-list", "e.csv", "-o", "out.wav", "talk.wav", odd});
    expect_success(run);
    EXPECT_EQ(run.out, "");
    const std::string text = ts::read_file(dir.path() / "r.json");
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    const std::string got = python_json(
        dir.path() / "r.json",
        "o = r['output']\n"
        "print(sorted(r))\n"
        "print(r['seed'], r['pieces'] > 0, r['longest_stretch_ms'] > 0)\n"
        "print([sorted(i) for i in r['inputs']][0])\n"
        "print(ascii([(i['path'], i['frames'], i['rate'], 0 < i['kept_frames'] <= i['frames'],"
        " i['threshold']) for i in r['inputs']]))\n"
        "print(o['path'], o['frames'], o['rate'], o['channels'], o['bits'], o['float'],"
        " round(o['rms_db'], 3), o['peak_db'] < 0, sorted(o))\n"
        "print([(t['talker'], t['input'], t['seed']) for t in r['talkers']],"
        " sorted(r['talkers'][0]))\n"
        "print(r['command'])\n");
    const EditList list = read_edit_list(dir.path() / "e.csv");
    ASSERT_GE(list.comments.size(), 3u);
    const std::string frames = std::to_string(wav_values(talk()).size() / 2);
    // Each input's threshold is the one --threshold auto finds from the
    // bundled recording's level: 1149 of 32768.
    const std::string expected[] = {
        "['command', 'inputs', 'longest_stretch_ms', 'output', 'pieces', 'seed', 'talkers', "
        "'version']",
        "11 True True",
        "['frames', 'kept_frames', 'path', 'rate', 'threshold']",
        "[('talk.wav', " + frames + ", 44100, True, 0.035064697265625), (" +
            R"('t\xe9"\\\x01.wav')" + ", " + frames + ", 44100, True, 0.035064697265625)]",
        "out.wav 132300 44100 2 16 False -26.0 True ['bits', 'channels', 'float', 'frames', "
        "'loudness_lufs', 'path', 'peak_db', 'rate', 'rms_db']",
        "[(1, 1, 11), (2, 2, 2654435780), (3, 1, 1013904253)] ['gain_db', 'input', 'seed', "
        "'shift_semitones', 'talker']",
        list.comments[2].substr(8)};
    std::string all;
    for (const std::string& line : expected)
        all += line + "\n";
    EXPECT_EQ(got, all);

    // To standard output, as the only thing there.
    const RunResult piped = cli(dir.path(), {"-q", "--seed", "11", "-l", "1", "--report", "-", "-o",
                                             "out.wav", "talk.wav"});
    expect_success(piped);
    ts::write_file(dir.path() / "piped.json", piped.out);
    EXPECT_EQ(python_json(dir.path() / "piped.json", "print(r['output']['frames'] > 0)\n"),
              "True\n");
}

} // namespace
} // namespace e2e
