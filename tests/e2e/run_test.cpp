// Whole runs of gorblet through pipes: the transcript, the exit status and
// the files left in the folder, for good runs and for every way a run fails.

#include "cli_support.h"
#include "process.h"
#include "support/files.h"
#include "support/transcript.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace e2e {
namespace {

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::string_literals;

// A frame as the file stores it: four bytes, left then right, each value
// little-endian 16-bit, read as one little-endian 32-bit word.
using Frame = std::uint32_t;

constexpr std::size_t chunk_frames = 1764;
constexpr std::size_t frames_per_second = 44100;
constexpr int silence_threshold = 1638;

/// `wav`, of 44 bytes at least, starts with the header of a canonical file
/// of its length.
void expect_canonical_header(const Bytes& wav) {
    EXPECT_EQ(Bytes(wav.begin(), wav.begin() + 44),
              canonical_header(static_cast<std::uint32_t>(wav.size() - 44)));
}

/// The frames after the 44-byte header of a canonical file.
std::vector<Frame> frames_of(const Bytes& wav) {
    std::vector<Frame> frames;
    for (std::size_t at = 44; at + 4 <= wav.size(); at += 4) {
        Frame f = 0;
        for (std::size_t i = 0; i < 4; ++i)
            f |= static_cast<Frame>(wav[at + i]) << (8 * i);
        frames.push_back(f);
    }
    return frames;
}

bool loud(Frame f) {
    auto value = [](Frame bits) { return static_cast<std::int16_t>(bits & 0xffffu); };
    return std::abs(value(f)) > silence_threshold || std::abs(value(f >> 16)) > silence_threshold;
}

/// The input without its silent 40 ms chunks, built the plain way: chunks
/// start at every multiple of 1764 and the last one is filled up from the
/// start of the input.
std::vector<Frame> pause_free(const std::vector<Frame>& input) {
    std::vector<Frame> kept;
    for (std::size_t start = 0; start < input.size(); start += chunk_frames) {
        std::vector<Frame> piece;
        for (std::size_t i = 0; i < chunk_frames; ++i)
            piece.push_back(input[(start + i) % input.size()]);
        if (std::any_of(piece.begin(), piece.end(), loud))
            kept.insert(kept.end(), piece.begin(), piece.end());
    }
    return kept;
}

using Chunk = std::vector<Frame>;

std::vector<Chunk> chunks_of(const std::vector<Frame>& frames) {
    std::vector<Chunk> chunks;
    for (std::size_t at = 0; at + chunk_frames <= frames.size(); at += chunk_frames)
        chunks.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(at),
                            frames.begin() + static_cast<std::ptrdiff_t>(at + chunk_frames));
    return chunks;
}

/// Where each output chunk lies in the pause-free material, counted in
/// chunks; -1 for a chunk that is not one of the material's.
std::vector<long> positions_in(const std::vector<Chunk>& output,
                               const std::vector<Chunk>& material) {
    std::map<Chunk, long> index;
    for (std::size_t i = 0; i < material.size(); ++i)
        index.emplace(material[i], static_cast<long>(i));
    std::vector<long> positions;
    for (const auto& c : output) {
        auto it = index.find(c);
        positions.push_back(it == index.end() ? -1 : it->second);
    }
    return positions;
}

/// Read once: every case of every test of this file asks for it.
const Bytes& talk_wav() {
    static const Bytes wav = read_bytes(source_dir() / "examples" / "talk.wav");
    return wav;
}

/// Two seconds at the silence threshold and no louder, on both channels and
/// both signs.
Bytes silent_wav() {
    std::vector<std::int16_t> values;
    for (int i = 0; i < 2 * 44100; ++i) {
        const int left = i % 2 == 0 ? silence_threshold : -silence_threshold;
        values.insert(values.end(),
                      {static_cast<std::int16_t>(left), static_cast<std::int16_t>(-left)});
    }
    return canonical(pcm16(values));
}

RunOptions stdin_left_open() {
    RunOptions options;
    options.keep_stdin_open = true;
    return options;
}

RunOptions stdin_from(const std::string& path) {
    RunOptions options;
    options.stdin_path = path;
    return options;
}

RunOptions stdin_closed() {
    RunOptions options;
    options.close_stdin = true;
    return options;
}

RunOptions file_size_limit(std::uint64_t bytes) {
    RunOptions options;
    options.file_size_limit_bytes = bytes;
    return options;
}

void expect_single_error_line(const std::string& err, const std::string& part) {
    EXPECT_THAT(err, StartsWith("gorblet: "));
    EXPECT_THAT(err, HasSubstr(part));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(err.empty() || err.back() != '\n') << err;
}

TEST(BundledExample, IsCanonicalLoudEnoughAndLongEnoughForEveryPosition) {
    const Bytes wav = talk_wav();
    ASSERT_GE(wav.size(), 44u);
    expect_canonical_header(wav);
    std::size_t seconds = frames_of(wav).size() / frames_per_second;
    EXPECT_GE(seconds, 20u);
    EXPECT_LE(seconds, 30u);
    // Below five seconds of speech the assembly falls back to wrapping its
    // positions; the example should show the ordinary behaviour.
    EXPECT_GE(pause_free(frames_of(wav)).size(), 5 * frames_per_second);
}

enum class Input { talk, silent };

struct GoodRun {
    const char* name;
    Input input;
    const char* input_name;
    std::string answers;
    std::string expected_out; ///< without the progress dots
    const char* output_name;
    int target_seconds;
    int intelligibility;
    RunOptions options;
};

std::vector<GoodRun> good_runs() {
    return {
        {"plain answers",
         Input::talk,
         "talk.wav",
         "talk\n3\n7\n",
         dialogue(1) + scrambled("talk"),
         "talk_out.wav",
         3,
         7,
         {}},
        {"long run at the lowest intelligibility, with progress dots",
         Input::talk,
         "talk.wav",
         "talk\n60\n5\n",
         dialogue(1) + scrambled("talk"),
         "talk_out.wav",
         60,
         5,
         {}},
        {"fractional length and the highest intelligibility, pipe left open", Input::talk,
         "talk.wav", "talk\n2.5\n12\n", dialogue(1) + scrambled("talk"), "talk_out.wav", 2, 12,
         stdin_left_open()},
        {"second word of the name answers the length; intelligibility asked until in range",
         Input::talk,
         "my.wav",
         "my talk\n4\n13\nseven\n5\n",
         dialogue(4) + scrambled("my"),
         "my_out.wav",
         0,
         5,
         {}},
        {"negative length",
         Input::talk,
         "talk.wav",
         "talk\n-3\n12\n",
         dialogue(1) + scrambled("talk"),
         "talk_out.wav",
         -3,
         12,
         {}},
        {"silent input with length 0 is no error",
         Input::silent,
         "talk.wav",
         "talk\n0\n8\n",
         dialogue(1) + scrambled("talk"),
         "talk_out.wav",
         0,
         8,
         {}},
    };
}

class Scrambling : public ::testing::TestWithParam<GoodRun> {};

TEST_P(Scrambling, TheInputIntoTheRequestedLength) {
    const GoodRun& run = GetParam();
    const Bytes talk = talk_wav();
    const std::vector<Chunk> talk_material = chunks_of(pause_free(frames_of(talk)));
    // The example's faint hiss makes every chunk unique, so each chunk of an
    // output tells where in the material it was cut.
    ASSERT_EQ(std::set<Chunk>(talk_material.begin(), talk_material.end()).size(),
              talk_material.size());
    const long material_chunks = static_cast<long>(talk_material.size());

    ScratchFolder dir;
    write_bytes(dir.path() / run.input_name, run.input == Input::talk ? talk : silent_wav());

    RunResult result = run_gorblet(dir.path(), run.answers, run.options);

    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    Undotted out = without_dots(result.out);
    EXPECT_EQ(out.text, run.expected_out);
    // No temporary file left beside the output.
    std::vector<std::string> expected_files{run.input_name, run.output_name};
    std::sort(expected_files.begin(), expected_files.end());
    ASSERT_EQ(list_dir(dir.path()), expected_files);

    const Bytes wav = read_bytes(dir.path() / run.output_name);
    ASSERT_GE(wav.size(), 44u);
    expect_canonical_header(wav);
    EXPECT_EQ(wav.size() % 4, 0u);
    const std::vector<Frame> frames = frames_of(wav);
    if (run.target_seconds <= 0) {
        EXPECT_EQ(frames.size(), 0u);
        EXPECT_EQ(out.dots, 0u);
        return;
    }
    // The last piece is not trimmed: it may pass the target by less than
    // the longest piece.
    const std::size_t target = static_cast<std::size_t>(run.target_seconds) * frames_per_second;
    const std::size_t longest_piece = static_cast<std::size_t>(run.intelligibility) * chunk_frames;
    EXPECT_GE(frames.size(), target);
    EXPECT_LT(frames.size(), target + longest_piece);
    EXPECT_EQ(frames.size() % chunk_frames, 0u);

    // Positions, piece lengths and skips are all whole chunks (a second
    // is 25 of them), so the output is whole chunks of the pause-free
    // material: runs of consecutive ones, each run a piece of at most
    // `intelligibility` chunks, each next piece 1 to 5 seconds past the
    // end of the one before or, near the end of the material, 0 to 4
    // seconds from its start. The first starts 1 to 5 seconds in.
    const std::vector<long> at = positions_in(chunks_of(frames), talk_material);
    ASSERT_EQ(std::count(at.begin(), at.end(), -1), 0) << "chunks not from the material";
    auto whole_seconds = [](long chunk_count, long lowest, long highest) {
        return chunk_count % 25 == 0 && chunk_count / 25 >= lowest && chunk_count / 25 <= highest;
    };
    EXPECT_TRUE(whole_seconds(at[0], 1, 5)) << "first piece at chunk " << at[0];
    long piece_length = 1;
    std::size_t pieces = 1;
    for (std::size_t i = 1; i < at.size(); ++i) {
        if (at[i] == (at[i - 1] + 1) % material_chunks) {
            ++piece_length;
            continue;
        }
        EXPECT_LE(piece_length, run.intelligibility) << "piece ending at chunk " << at[i - 1];
        piece_length = 1;
        ++pieces;
        EXPECT_TRUE(whole_seconds(at[i] - (at[i - 1] + 1), 1, 5) || whole_seconds(at[i], 0, 4))
            << "piece after chunk " << at[i - 1] << " starts at chunk " << at[i];
    }
    EXPECT_LE(piece_length, run.intelligibility);
    // A dot after every 51st piece.
    EXPECT_EQ(out.dots, pieces / 51) << "of " << pieces << " pieces";
}

INSTANTIATE_TEST_SUITE_P(Run, Scrambling, ::testing::ValuesIn(good_runs()), ByName());

struct FailedRun {
    const char* name;
    std::vector<std::pair<std::string, Bytes>> files; ///< there before, unchanged after
    std::string answers;
    std::string expected_out; ///< without the progress dots
    std::string error_part;
    RunOptions options;
};

std::vector<FailedRun> make_failed_runs() {
    const Bytes& talk = talk_wav();
    const std::string loaded = dialogue(1) + file_names("talk");
    return {
        {"input missing",
         {},
         "talk\n3\n7\n",
         loaded + key_wait,
         "gorblet: cannot open talk.wav: No such file or directory\n",
         {}},
        {"input is not a WAV file",
         {{"talk.wav", text("just some text, no RIFF header in sight\n")}},
         "talk\n3\n7\n",
         loaded + key_wait,
         "talk.wav",
         {}},
        {"standard input empty",
         {{"talk.wav", talk}},
         "",
         greeting + name_prompt + "\n",
         "gorblet: standard input ended before the file name was given\n",
         {}},
        {"standard input a folder",
         {{"talk.wav", talk}},
         "",
         greeting + name_prompt + "\n",
         "gorblet: cannot read standard input: Is a directory\n",
         stdin_from(".")},
        {"standard input closed",
         {{"talk.wav", talk}},
         "",
         greeting + name_prompt + "\n",
         "gorblet: cannot read standard input: Bad file descriptor\n",
         stdin_closed()},
        {"standard input ends before the length",
         {{"talk.wav", talk}},
         "talk\n",
         greeting + name_prompt + length_prompt + "\n",
         "standard input",
         {}},
        {"standard input ends while the intelligibility is out of range",
         {{"talk.wav", talk}},
         "talk\n3\n4\n13\n",
         dialogue(3) + "\n",
         "standard input",
         {}},
        {"a NUL in the name is refused before the input is read or written over",
         {{"talk.wav", talk}},
         "talk.wav\0x\n3\n7\n"s,
         dialogue(1) + file_names("talk.wav\0x"s) + key_wait,
         "gorblet: the file name \"talk.wav\\x00x\" holds a control character\n",
         {}},
        {"a name starting with NUL is refused, not opened as an empty name",
         {},
         "\0talk\n3\n7\n"s,
         dialogue(1) + file_names("\0talk"s) + key_wait,
         "gorblet: the file name \"\\x00talk\" holds a control character\n",
         {}},
        {"length beyond what a WAV file holds is refused before loading",
         {},
         "talk\n12174\n7\n",
         loaded + key_wait,
         "12174",
         {}},
        {"no sound above the silence threshold",
         {{"talk.wav", silent_wav()}},
         "talk\n3\n7\n",
         loaded + pauses_done + key_wait,
         "gorblet: no sound above the silence threshold in talk.wav\n",
         {}},
        {"output cannot be written: the earlier output stays",
         {{"talk.wav", talk}, {"talk_out.wav", text("an earlier output, to be kept")}},
         "talk\n3\n7\n",
         dialogue(1) + scrambled("talk"),
         "talk_out.wav",
         file_size_limit(100000)},
    };
}

/// Made once: the cases hold whole files, which gtest would copy for each.
const std::vector<FailedRun>& failed_runs() {
    static const std::vector<FailedRun> runs = make_failed_runs();
    return runs;
}

class Failure : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Failure, OneLineOnStderrAndTheFolderLeftAsItWas) {
    const FailedRun& run = failed_runs()[GetParam()];
    ScratchFolder dir;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : run.files) {
        write_bytes(dir.path() / name, bytes);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());

    RunResult result = run_gorblet(dir.path(), run.answers, run.options);

    ASSERT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(without_dots(result.out).text, run.expected_out);
    expect_single_error_line(result.err, run.error_part);
    EXPECT_EQ(list_dir(dir.path()), names);
    for (const auto& [name, bytes] : run.files)
        EXPECT_EQ(read_bytes(dir.path() / name), bytes) << name;
}

INSTANTIATE_TEST_SUITE_P(Run, Failure, ::testing::Range(std::size_t{0}, failed_runs().size()),
                         [](const auto& c) { return case_name(failed_runs()[c.param].name); });

struct SpecialCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> set_up;
    std::string error_part;
    bool as_another_user = false;
};

std::vector<SpecialCase> make_special_cases() {
    const Bytes& talk = talk_wav();
    return {
        {"a FIFO as the input",
         [](const std::filesystem::path& d) {
             ASSERT_EQ(mkfifo((d / "talk.wav").c_str(), 0644), 0);
         },
         "gorblet: cannot open talk.wav: not a regular file (a FIFO)\n"},
        {"a folder as the input",
         [](const std::filesystem::path& d) { std::filesystem::create_directory(d / "talk.wav"); },
         "gorblet: cannot open talk.wav: Is a directory\n"},
        {"the output a link to the input",
         [&](const std::filesystem::path& d) {
             write_bytes(d / "talk.wav", talk);
             std::filesystem::create_symlink("talk.wav", d / "talk_out.wav");
         },
         "gorblet: talk_out.wav is the input talk.wav itself; gorblet never writes over its "
         "input\n"},
        {"the output a hard link to the input",
         [&](const std::filesystem::path& d) {
             write_bytes(d / "talk.wav", talk);
             std::filesystem::create_hard_link(d / "talk.wav", d / "talk_out.wav");
         },
         "is the input talk.wav itself"},
        {"a write-protected earlier output",
         [&](const std::filesystem::path& d) {
             write_bytes(d / "talk.wav", talk);
             write_bytes(d / "talk_out.wav", text("an earlier output"));
             chmod((d / "talk_out.wav").c_str(), 0444);
         },
         "gorblet: cannot write talk_out.wav: talk_out.wav is write-protected\n", true},
    };
}

const std::vector<SpecialCase>& special_cases() {
    static const std::vector<SpecialCase> cases = make_special_cases();
    return cases;
}

class SpecialFiles : public ::testing::TestWithParam<std::size_t> {};

// Names that lead somewhere unusual: the session refuses them before any
// work, never hangs on them and never writes over its input, whatever path
// or link leads there.
TEST_P(SpecialFiles, AreRefusedAndTheInputIsNeverWrittenOver) {
    const SpecialCase& c = special_cases()[GetParam()];
    const Bytes& talk = talk_wav();
    ScratchFolder scratch;
    std::optional<OtherUserFolder> other;
    std::filesystem::path dir = scratch.path();
    RunOptions options;
    // Root may write anything: the protection is tried as another user.
    if (c.as_another_user && geteuid() == 0) {
        other.emplace(65534);
        if (!other->unavailable().empty())
            GTEST_SKIP() << other->unavailable();
        dir = other->path();
        options = other->options();
    }
    c.set_up(dir);
    if (other)
        other->open_to_user();
    const std::vector<std::string> before = list_dir(dir);
    const RunResult result = run_gorblet(dir, "talk\n3\n7\n", options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, dialogue(1) + file_names("talk") + key_wait);
    expect_single_error_line(result.err, c.error_part);
    EXPECT_EQ(list_dir(dir), before);
    if (std::filesystem::is_regular_file(dir / "talk.wav")) {
        EXPECT_EQ(read_bytes(dir / "talk.wav"), talk);
    }
}

INSTANTIATE_TEST_SUITE_P(Run, SpecialFiles,
                         ::testing::Range(std::size_t{0}, special_cases().size()),
                         [](const auto& c) { return case_name(special_cases()[c.param].name); });

// Started without standard input (descriptor 0 closed), the test process
// gets its answer pipe as descriptor 0; the program must still read the
// answers from it rather than start without any.
TEST(Run, AnswersReachTheProgramWhenTheTestsRunWithoutStandardInput) {
    ScratchFolder dir;
    // -1 when the tests already run that way.
    const int saved = dup(0);
    close(0);
    RunResult result = run_gorblet(dir.path(), "talk\n3\n7\n");
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }

    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, dialogue(1) + file_names("talk") + key_wait);
    EXPECT_EQ(result.err, "gorblet: cannot open talk.wav: No such file or directory\n");
}

} // namespace
} // namespace e2e
