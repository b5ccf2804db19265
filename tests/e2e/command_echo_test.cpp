// The command line an edit list records, run again by a shell, makes the
// same file byte for byte; names that hold line breaks or escape sequences
// neither break the edit list's lines nor reach the terminal raw.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
namespace ts = testsupport;

/// `text` in single quotes for sh.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// The lines of the edit list at `path` above its header line.
std::vector<std::string> top_lines(const std::filesystem::path& path) {
    std::istringstream list(ts::read_file(path));
    std::vector<std::string> top;
    for (std::string line; std::getline(list, line) && !line.starts_with("talker,");)
        top.push_back(line);
    return top;
}

/// The "# command" line of the edit list at `path`, without its "# command ".
std::string recorded_command(const std::filesystem::path& path) {
    for (const std::string& line : top_lines(path))
        if (line.starts_with("# command "))
            return line.substr(10);
    return "";
}

struct Rerun {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    /// The shell that runs the recorded line: sh, or bash for $'...'.
    const char* shell = "sh";
};

TEST(CommandEcho, TheRecordedCommandMakesTheSameFileAgain) {
    const Rerun cases[] = {
        // Rounded to six digits, the loop was 446447 frames long, not 446445.
        {"decimals and the clock's seed",
         "talk.wav",
         {"-l", "10.123456", "--loop", "--fade", "2.345678", "--threshold", "-30dB", "-i", "6"}},
        {"talkers, loop and format",
         "it's a talk.wav",
         {"--seed", "12", "-t", "3", "--spread", "0.7", "--loop", "--loop-fade", "80.5", "--lufs",
          "-20.25", "--bits", "24", "--rate", "22050", "--channels", "1", "-l", "4.25"}},
        {"a name with a line break", "two\nlines.wav", {"--seed", "3", "-l", "2"}, "bash"},
    };
    for (const Rerun& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ScratchFolder first;
        ts::ScratchFolder again;
        ts::write_file(first.path() / c.input, talk());
        ts::write_file(again.path() / c.input, talk());
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-q", "--edit-list", "e.csv", "-o", "out.wav", "--", c.input});
        expect_success(cli(first.path(), args));

        const std::string command = recorded_command(first.path() / "e.csv");
        ASSERT_THAT(command, StartsWith("gorblet "));
        const std::string line = "cd " + quoted(again.path().string()) + " && " +
                                 quoted(gorblet_exe().string()) + command.substr(7) +
                                 " 2>/dev/null";
        ASSERT_EQ(std::system((std::string(c.shell) + " -c " + quoted(line)).c_str()), 0)
            << command;
        EXPECT_TRUE(ts::read_file(again.path() / "out.wav") ==
                    ts::read_file(first.path() / "out.wav"))
            << command;
    }
}

// The data rows were quoted as CSV has it; the comment lines above them
// were not, and a line break in a name started a line that was neither.
TEST(CommandEcho, ANameWithALineBreakKeepsEveryCommentOnOneLine) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "two\nlines.wav", talk());
    expect_success(cli(dir.path(),
                       {"-q", "--seed", "3", "-l", "2", "--edit-list", "e.csv", "two\nlines.wav"}));
    const std::vector<std::string> top = top_lines(dir.path() / "e.csv");
    ASSERT_EQ(top.size(), 5u);
    for (const std::string& line : top)
        EXPECT_THAT(line, StartsWith("# "));
    EXPECT_THAT(top[2], HasSubstr(" --output $'two\\nlines_out.wav' -- $'two\\nlines.wav'"));
    EXPECT_EQ(top[3], "# input 1 two\\nlines.wav");
    EXPECT_THAT(top[4], MatchesRegex("# input 1 threshold [0-9]+"));
    EXPECT_THAT(ts::read_file(dir.path() / "e.csv"), HasSubstr(",\"two\nlines.wav\","));
}

struct Message {
    std::vector<std::string> args;
    std::string err;
};

// A name could move the cursor, clear the screen or recolour the terminal
// of whoever reads the message.
TEST(CommandEcho, MessagesShowControlCharactersInNamesEscaped) {
    const Message cases[] = {
        {{"-q", "\x1b[31mgone.wav"},
         "gorblet: cannot open \\x1b[31mgone.wav: No such file or directory\n"},
        {{"-t", "1", "a.wav", "\x1b[2J\r.wav"},
         "gorblet: --talkers 1 would leave \\x1b[2J\\r.wav unheard; give at least one talker per "
         "input\nTry 'gorblet --help'.\n"},
        {{"--seed", "\x07"},
         "gorblet: --seed takes a whole number from 0 to 4294967295, not "
         "'\\x07'\nTry 'gorblet --help'.\n"},
    };
    ts::ScratchFolder dir;
    for (const Message& c : cases) {
        SCOPED_TRACE(c.err);
        const RunResult r = cli(dir.path(), c.args);
        EXPECT_NE(r.exit_status, 0);
        EXPECT_EQ(r.err, c.err);
    }
}

} // namespace
} // namespace e2e
