// Babble of many talkers from the command line: who scrambles what, the
// level and loudness of the mix, a mix that never clips, loops without a
// seam and talkers panned across the field.

#include "cli_support.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace ts = testsupport;

constexpr long long second = 44100;

/// Three recordings that sound alike and share no frame: the bundled talk
/// and two speech-like ones of other lengths.
class Recordings {
public:
    Recordings() {
        ts::write_file(dir.path() / "a.wav", talk());
        ts::write_bytes(dir.path() / "b.wav", ts::canonical(ts::pcm16(ts::speech_like(20, 2))));
        ts::write_bytes(dir.path() / "c.wav", ts::canonical(ts::pcm16(ts::speech_like(15, 3))));
    }
    const std::filesystem::path& path() const { return dir.path(); }
    std::vector<std::int16_t> values(const std::string& name) const {
        return wav_values(ts::read_file(dir.path() / name));
    }

private:
    ts::ScratchFolder dir;
};

double rms_db(const std::vector<std::int16_t>& v) {
    double sum = 0;
    for (const std::int16_t x : v)
        sum += static_cast<double>(x) * x;
    return 20 * std::log10(std::sqrt(sum / static_cast<double>(v.size())) / 32768);
}

int peak(const std::vector<std::int16_t>& v) {
    int top = 0;
    for (const std::int16_t x : v)
        top = std::max(top, std::abs(static_cast<int>(x)));
    return top;
}

class Talkers : public ::testing::TestWithParam<bool> {};

TEST_P(Talkers, EveryOneScramblesItsInputInTurnForTheWholeLength) {
    const Recordings in;
    const bool length_given = GetParam();
    std::vector<std::string> args = {"--seed", "11",          "--fade", "0",  "-t",
                                     "5",      "--edit-list", "e.csv",  "-o", "out.wav",
                                     "a.wav",  "b.wav",       "c.wav"};
    if (length_given)
        args.insert(args.begin(), {"-l", "10"});
    expect_success(cli(in.path(), args));
    const long long length =
        length_given ? 10 * second : static_cast<long long>(in.values("a.wav").size() / 2);
    EXPECT_EQ(in.values("out.wav").size(), static_cast<std::size_t>(2 * length));

    const EditList list = read_edit_list(in.path() / "e.csv");
    EXPECT_THAT(list.comments, ::testing::Contains("input 3 c.wav"));
    std::map<int, long long> reached;
    std::map<int, std::set<double>> gains;
    for (const Row& r : list.rows) {
        const std::array<const char*, 3> names = {"a.wav", "b.wav", "c.wav"};
        ASSERT_GE(r.talker, 1);
        ASSERT_LE(r.talker, 5);
        EXPECT_EQ(r.source, names[static_cast<std::size_t>(r.talker - 1) % 3]);
        // Each talker's rows tile the output on their own.
        EXPECT_EQ(r.out_start, reached[r.talker]) << "talker " << r.talker;
        reached[r.talker] = r.out_start + r.frames;
        gains[r.talker].insert(r.gain_db);
    }
    ASSERT_EQ(reached.size(), 5u);
    for (const auto& [talker, end] : reached) {
        EXPECT_EQ(end, length) << "talker " << talker;
        EXPECT_EQ(gains[talker].size(), 1u) << "talker " << talker;
    }
    // Talkers 1 and 4 read the same recording with draws of their own.
    EXPECT_NE(list.rows.front().src_start,
              std::find_if(list.rows.begin(), list.rows.end(), [](const Row& r) {
                  return r.talker == 4;
              })->src_start);
}

INSTANTIATE_TEST_SUITE_P(Babble, Talkers, ::testing::Bool(), [](const auto& c) {
    return std::string(c.param ? "10_s" : "the_longest_input_s_length");
});

// Talker 1 draws with the seed itself: alone it is the single-talker output
// to the byte, and in a mix its stretches are that output's, up to the
// length the mix is cut to.
TEST(Babble, TalkerOneIsTheSingleTalkerOutput) {
    const Recordings in;
    expect_success(cli(in.path(), {"--seed", "8", "-l", "6", "--fade", "0", "--edit-list",
                                   "single.csv", "-o", "single.wav", "a.wav"}));
    expect_success(cli(
        in.path(), {"--seed", "8", "-l", "6", "--fade", "0", "-t", "1", "-o", "one.wav", "a.wav"}));
    EXPECT_TRUE(ts::read_file(in.path() / "one.wav") == ts::read_file(in.path() / "single.wav"));

    expect_success(cli(in.path(), {"--seed", "8", "-l", "6", "--fade", "0", "-t", "3",
                                   "--edit-list", "mix.csv", "-o", "mix.wav", "a.wav", "b.wav"}));
    const std::vector<Row> single = read_edit_list(in.path() / "single.csv").rows;
    std::vector<Row> first;
    for (const Row& r : read_edit_list(in.path() / "mix.csv").rows)
        if (r.talker == 1)
            first.push_back(r);
    ASSERT_FALSE(first.empty());
    ASSERT_LE(first.size(), single.size());
    for (std::size_t i = 0; i < first.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(first[i].out_start, single[i].out_start);
        EXPECT_EQ(first[i].src_start, single[i].src_start);
        if (i + 1 < first.size()) {
            EXPECT_EQ(first[i].frames, single[i].frames);
        }
    }
    EXPECT_EQ(first.back().out_start + first.back().frames, 6 * second);
}

struct LevelCase {
    const char* name;
    std::vector<std::string> args;
    double level;
};

std::vector<LevelCase> level_cases() {
    return {
        {"four talkers, by default", {"-t", "4", "a.wav"}, -26},
        {"two inputs, by default", {"a.wav", "b.wav"}, -26},
        {"eight talkers at -20", {"-t", "8", "--level", "-20", "a.wav", "b.wav", "c.wav"}, -20},
        {"one talker at -30", {"--level", "-30", "a.wav"}, -30},
        {"mono at 16 kHz, spread",
         {"-t", "3", "--level", "-32", "--channels", "1", "--rate", "16000", "--spread", "0.5",
          "a.wav", "c.wav"},
         -32},
    };
}

class MixLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(MixLevel, IsTheRmsLevelAskedFor) {
    const LevelCase& c = GetParam();
    const Recordings in;
    std::vector<std::string> args = {"-q", "--seed", "4", "-l", "12", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = cli(in.path(), args);
    expect_success(r);
    EXPECT_EQ(r.err, "");
    EXPECT_NEAR(rms_db(in.values("out.wav")), c.level, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Babble, MixLevel, ::testing::ValuesIn(level_cases()), ByName());

/// The integrated loudness of a file as ffmpeg's ebur128 filter reads it;
/// NaN without ffmpeg.
double ffmpeg_lufs(const std::filesystem::path& file) {
    const std::string command = "ffmpeg -nostdin -hide_banner -nostats -i '" + file.string() +
                                "' -af ebur128 -f null - 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return std::nan("");
    std::string text;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        text += buffer;
    // The summary at the end holds the last "I:" line.
    const auto at = text.rfind("I:");
    if (at == std::string::npos)
        return std::nan("");
    return std::stod(text.substr(at + 2));
}

std::vector<LevelCase> loudness_cases() {
    return {
        {"four talkers", {"-t", "4", "--lufs", "-23", "a.wav"}, -23},
        {"one talker", {"--lufs", "-30", "b.wav"}, -30},
        {"mono at 48 kHz",
         {"-t", "2", "--lufs", "-18", "--channels", "1", "--rate", "48000", "a.wav", "c.wav"},
         -18},
    };
}

class MixLoudness : public ::testing::TestWithParam<LevelCase> {};

TEST_P(MixLoudness, IsWhatWasAskedForAsAnIndependentMeterReadsIt) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg is not installed";
    const LevelCase& c = GetParam();
    const Recordings in;
    std::vector<std::string> args = {"-q", "--seed", "6", "-l", "15", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expect_success(cli(in.path(), args));
    EXPECT_NEAR(ffmpeg_lufs(in.path() / "out.wav"), c.level, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Babble, MixLoudness, ::testing::ValuesIn(loudness_cases()), ByName());

// R128 measures nothing shorter than 400 ms: a loudness asked for there is
// left unmet with a word, never in silence.
TEST(Babble, ALoudnessThatCannotBeMeasuredIsLeftUnmetWithAWarning) {
    const Recordings in;
    expect_success(cli(in.path(), {"-q", "--seed", "1", "-l", "0.3", "-o", "short.wav", "a.wav"}));
    const std::string warning =
        "gorblet: warning: the output's loudness cannot be measured (it is shorter than 400 ms, "
        "the least R128 measures, or quieter than -70 LUFS): --lufs leaves it as it is; take "
        "--level instead\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", "0.3", "a.wav"},
          std::vector<std::string>{"--onto", "short.wav", "--snr", "0", "a.wav"}}) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> all = {"-q", "--seed", "1", "--lufs", "-23", "-o", "out.wav"};
        all.insert(all.end(), args.begin(), args.end());
        const RunResult r = cli(in.path(), all);
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(r.err, warning);
    }
}

std::vector<LevelCase> clipping_cases() {
    return {
        {"RMS", {"-t", "3", "--level", "-3", "a.wav", "b.wav"}, -3},
        {"loudness", {"-t", "3", "--lufs", "-2", "a.wav"}, -2},
    };
}

class ClippingLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ClippingLevel, BringsTheWholeOutputDownInstead) {
    const LevelCase& c = GetParam();
    const Recordings in;
    std::vector<std::string> args = {"--seed", "2", "-l", "8", "-o", "out.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = cli(in.path(), args);
    expect_success(r);
    EXPECT_THAT(r.err, HasSubstr("gorblet: warning: a level of "));
    EXPECT_THAT(r.err, HasSubstr("would clip; the whole output is brought down to a peak of "
                                 "-0.1 dBFS instead"));
    const std::vector<std::int16_t> out = in.values("out.wav");
    // -0.1 dBFS is 32393.6.
    EXPECT_LE(peak(out), 32394);
    EXPECT_GE(peak(out), 32000);
    EXPECT_LT(rms_db(out), c.level);
}

INSTANTIATE_TEST_SUITE_P(Babble, ClippingLevel, ::testing::ValuesIn(clipping_cases()), ByName());

class Loop : public ::testing::TestWithParam<const char*> {};

// An input that changes slowly and is never quiet: its neighbouring frames
// differ by less than a step, so any seam would show as a jump.

TEST_P(Loop, IsExactlyItsLengthAndHasNoSeam) {
    const char* talkers = GetParam();
    ts::ScratchFolder dir;
    std::vector<std::int16_t> values;
    for (int f = 0; f < 20 * 44100; ++f) {
        const auto v = static_cast<std::int16_t>(12000 + 8000 * std::sin(f / (44100 * 0.6)));
        values.insert(values.end(), {v, static_cast<std::int16_t>(v / 2)});
    }
    ts::write_bytes(dir.path() / "slow.wav", ts::canonical(ts::pcm16(values)));
    expect_success(cli(dir.path(), {"--seed", "3", "--loop", "-l", "7.5", "-t", talkers, "--level",
                                    "-12", "-o", "loop.wav", "slow.wav"}));
    const std::vector<std::int16_t> out = wav_values(ts::read_file(dir.path() / "loop.wav"));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(2 * 7.5 * 44100));
    int inside = 0;
    for (std::size_t i = 2; i < out.size(); ++i)
        inside = std::max(inside, std::abs(out[i] - out[i - 2]));
    for (std::size_t c = 0; c < 2; ++c) {
        const int seam = std::abs(out[c] - out[out.size() - 2 + c]);
        EXPECT_LE(seam, inside) << "channel " << c;
        // Not a fade to silence and back, which would have no seam
        // either: the loop stays loud through it.
        EXPECT_GT(std::abs(out[c]), 1000);
    }
    EXPECT_LT(inside, 400);
}

INSTANTIATE_TEST_SUITE_P(Babble, Loop, ::testing::Values("1", "3"),
                         [](const auto& c) { return std::string(c.param) + "_talkers"; });

// With the field spread fully, the first of two talkers is all left and the
// second all right, each the mean of its input's channels at the gain the
// edit list gives it, times sqrt(2): at equal power a talker at one side
// carries as much as both sides do at the centre, where each gets the mean.
TEST(Babble, SpreadPutsEachTalkerAtItsPlaceInTheField) {
    const Recordings in;
    expect_success(cli(in.path(), {"-q", "--seed", "5", "--fade", "0", "-l", "5", "--spread", "1",
                                   "--edit-list", "e.csv", "-o", "out.wav", "a.wav", "b.wav"}));
    const std::vector<std::int16_t> out = in.values("out.wav");
    const std::map<std::string, std::vector<std::int16_t>> sources = {
        {"a.wav", in.values("a.wav")}, {"b.wav", in.values("b.wav")}};
    const EditList list = read_edit_list(in.path() / "e.csv");
    ASSERT_FALSE(list.rows.empty());
    std::size_t checked = 0;
    for (const Row& r : list.rows) {
        const std::vector<std::int16_t>& src = sources.at(r.source);
        const double g = std::pow(10.0, r.gain_db / 20) * std::sqrt(2.0);
        const std::size_t channel = r.talker == 1 ? 0 : 1;
        for (long long f = 0; f < r.frames; f += 97) {
            const auto s = static_cast<std::size_t>(2 * (r.src_start + f));
            const double mono = (src[s] + src[s + 1]) / 2.0;
            // The other talker is on the other side only.
            const double want = g * mono;
            const int got = out[static_cast<std::size_t>(2 * (r.out_start + f)) + channel];
            ASSERT_NEAR(got, want, 2 + 0.003 * std::abs(want))
                << "talker " << r.talker << " at frame " << r.out_start + f;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000u);
}

} // namespace
} // namespace e2e
