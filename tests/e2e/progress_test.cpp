// The command line's progress bar: drawn in place on a terminal, cleared at
// the end, and never on a pipe.

#include "cli_support.h"
#include "process.h"
#include "terminal.h"

#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
namespace ts = testsupport;

/// `shown` less the warning that these runs, long so that the bar is seen,
/// give after their work: the short recording's speech repeats.
std::string without_repeat_warning(std::string shown) {
    const auto at = shown.find("gorblet: warning: talk.wav holds ");
    if (at != std::string::npos)
        shown.erase(at, shown.find('\n', at) + 1 - at);
    return shown;
}

/// Starts gorblet with `args` in `dir`, its standard error on `terminal`,
/// its standard input and output on /dev/null.
pid_t start_with_stderr_on(PseudoTerminal& terminal, const std::filesystem::path& dir,
                           const std::vector<std::string>& args) {
    const std::string exe = gorblet_exe().string();
    std::vector<char*> argv = exec_argv(args);
    const std::string folder = dir.string();
    const std::string name = terminal.name();
    const pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        const int tty = open(name.c_str(), O_RDWR);
        const int null = open("/dev/null", O_RDWR);
        if (tty < 0 || null < 0 || chdir(folder.c_str()) != 0 || dup2(null, 0) < 0 ||
            dup2(null, 1) < 0 || dup2(tty, 2) < 0)
            _exit(126);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

/// What the terminal shows within a moment: all of it, once the program
/// has ended.
std::string shown_now(PseudoTerminal& terminal) {
    std::string shown;
    // Up to a marker that never comes.
    terminal.read_until(shown, std::string(1, '\0'),
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    return shown;
}

/// Runs gorblet with `args` in `dir`, its standard error on `terminal`,
/// and returns what the terminal showed.
std::string run_with_stderr_on(PseudoTerminal& terminal, const std::filesystem::path& dir,
                               const std::vector<std::string>& args, RunResult& result) {
    const pid_t pid = start_with_stderr_on(terminal, dir, args);
    reap(pid, run_timeout_seconds, result);
    return shown_now(terminal);
}

/// The bar's drawings in what the terminal showed: what follows each
/// carriage return, without the clearing to the end of the line.
std::vector<std::string> drawings(const std::string& shown) {
    std::vector<std::string> lines;
    for (std::size_t at = shown.find('\r'); at != std::string::npos;) {
        const std::size_t next = shown.find('\r', at + 1);
        std::string line = shown.substr(at + 1, next == std::string::npos ? next : next - at - 1);
        if (line.ends_with("\033[K"))
            line.resize(line.size() - 3);
        lines.push_back(line);
        at = next;
    }
    return lines;
}

/// Every drawing leaves the last of `columns` columns empty, so that the
/// terminal never wraps it, and holds no control character that would
/// move the cursor elsewhere.
void expect_within(const std::vector<std::string>& lines, std::size_t columns) {
    for (const std::string& line : lines) {
        EXPECT_LT(line.size(), columns) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= ' '; })) << line;
    }
}

/// A folder holding talk.wav, on a machine that gives pseudo-terminals:
/// the test is skipped on one that does not.
class ProgressBar : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = pseudo_terminal_unavailable(); !why.empty())
            GTEST_SKIP() << why;
        ts::write_file(dir.path() / "talk.wav", talk());
    }

    ts::ScratchFolder dir;
};

TEST_F(ProgressBar, IsDrawnInPlaceOnATerminalAndClearedAtTheEnd) {
    PseudoTerminal terminal;
    RunResult result;
    const std::string shown = without_repeat_warning(run_with_stderr_on(
        terminal, dir.path(), {"--seed", "1", "-l", "900", "-t", "2", "talk.wav"}, result));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_THAT(shown, HasSubstr("\rwriting ["));
    EXPECT_THAT(shown, HasSubstr("elapsed"));
    EXPECT_THAT(shown, HasSubstr("%"));
    // Redrawn in place: no line of it is ever ended, and the last thing on
    // the terminal clears what was there.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 0) << shown;
    EXPECT_THAT(shown, EndsWith("\r\033[K"));
}

TEST_F(ProgressBar, NeverGoesToAPipeOrWithQuiet) {
    const RunResult piped = cli(dir.path(), {"--seed", "1", "-l", "900", "-t", "2", "talk.wav"});
    expect_success(piped);
    EXPECT_EQ(without_repeat_warning(piped.err), "");

    PseudoTerminal terminal;
    RunResult result;
    const std::string shown = without_repeat_warning(
        run_with_stderr_on(terminal, dir.path(), {"-q", "-l", "300", "talk.wav"}, result));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(shown, "");
}

struct Width {
    const char* name;
    unsigned short columns; ///< as the terminal reports them
    std::size_t fits;       ///< what the bar must fit
    const char* shows;      ///< what the bar still shows at this width
};

class ProgressBarWidth : public ProgressBar, public ::testing::WithParamInterface<Width> {};

// A terminal that reports no width (a fresh pseudo-terminal does) is taken
// for 80 columns.
TEST_P(ProgressBarWidth, FitsTheTerminal) {
    const Width& w = GetParam();
    PseudoTerminal terminal;
    terminal.resize(w.columns);
    RunResult result;
    const std::string shown = without_repeat_warning(run_with_stderr_on(
        terminal, dir.path(), {"--seed", "1", "-l", "900", "-t", "2", "talk.wav"}, result));
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 0) << shown;
    EXPECT_THAT(shown, EndsWith("\r\033[K"));
    const std::vector<std::string> lines = drawings(shown);
    expect_within(lines, w.fits);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(w.shows) != std::string::npos;
    })) << shown;
}

INSTANTIATE_TEST_SUITE_P(, ProgressBarWidth,
                         ::testing::Values(Width{"no width reported", 0, 80, "elapsed, "},
                                           Width{"40 columns", 40, 40, "elapsed"},
                                           Width{"20 columns", 20, 20, "writing "}),
                         ByName());

// The window narrowed while the bar is on it: every drawing after that fits
// the new width. The run is stopped for the resize, so that what it drew
// before and after are told apart.
TEST_F(ProgressBar, FollowsAResize) {
    PseudoTerminal terminal;
    terminal.resize(100);
    const pid_t pid = start_with_stderr_on(
        terminal, dir.path(), {"--seed", "1", "-l", "3000", "-t", "2", "-o", "-", "talk.wav"});
    std::string before;
    const bool drawing = terminal.read_until(before, "writing [",
                                             std::chrono::steady_clock::now() +
                                                 std::chrono::seconds(run_timeout_seconds));
    kill(pid, SIGSTOP);
    int status = 0;
    const bool stopped = waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
    before += shown_now(terminal);
    terminal.resize(30);
    kill(pid, SIGCONT);
    RunResult result;
    reap(pid, run_timeout_seconds, result);
    const std::string after = without_repeat_warning(shown_now(terminal));
    ASSERT_TRUE(drawing) << before;
    ASSERT_TRUE(stopped);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0);
    expect_within(drawings(without_repeat_warning(before)), 100);
    const std::vector<std::string> lines = drawings(after);
    expect_within(lines, 30);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find('%') != std::string::npos;
    })) << after;
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 0) << after;
    EXPECT_THAT(after, EndsWith("\r\033[K"));
}

} // namespace
} // namespace e2e

namespace e2e {
namespace {

TEST_F(ProgressBar, ShowsTheRowsOfABatchAndClearsItselfForItsLines) {
    std::string csv = "output,inputs\n";
    for (int n = 1; n <= 12; ++n)
        csv += "out" + std::to_string(n) + ".wav," + (n == 5 ? "missing.wav" : "talk.wav") + "\n";
    ts::write_file(dir.path() / "jobs.csv", csv);
    PseudoTerminal terminal;
    RunResult result;
    const std::string shown =
        run_with_stderr_on(terminal, dir.path(),
                           {"--seed", "1", "-l", "60", "-j", "2", "--batch", "jobs.csv"}, result);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_THAT(shown, HasSubstr("\rrows ["));
    // A line of its own wherever the bar stood, the bar drawn again below.
    EXPECT_THAT(shown, HasSubstr("\r\033[Kgorblet: jobs.csv:6: cannot open missing.wav"));
    EXPECT_THAT(shown, EndsWith("\r\033[Kgorblet: 11 rows written, 0 skipped, 1 failed\r\n"));
}

} // namespace
} // namespace e2e
