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
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace e2e {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
namespace ts = testsupport;

/// Runs gorblet with `args` in `dir`, its standard error on `terminal`,
/// and returns what the terminal showed.
std::string run_with_stderr_on(PseudoTerminal& terminal, const std::filesystem::path& dir,
                               const std::vector<std::string>& args, RunResult& result) {
    const std::string exe = gorblet_exe().string();
    std::vector<char*> argv{const_cast<char*>("gorblet")};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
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
    reap(pid, run_timeout_seconds, result);
    std::string shown;
    // Whatever is left once the program has ended, up to a marker that
    // never comes.
    terminal.read_until(shown, std::string(1, '\0'),
                        std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    return shown;
}

TEST(ProgressBar, IsDrawnInPlaceOnATerminalAndClearedAtTheEnd) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    PseudoTerminal terminal;
    RunResult result;
    const std::string shown = run_with_stderr_on(
        terminal, dir.path(), {"--seed", "1", "-l", "900", "-t", "2", "talk.wav"}, result);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_THAT(shown, HasSubstr("\rwriting ["));
    EXPECT_THAT(shown, HasSubstr("elapsed"));
    EXPECT_THAT(shown, HasSubstr("%"));
    // Redrawn in place: no line of it is ever ended, and the last thing on
    // the terminal clears what was there.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 0) << shown;
    EXPECT_THAT(shown, EndsWith("\r\033[K"));
}

TEST(ProgressBar, NeverGoesToAPipeOrWithQuiet) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const RunResult piped = cli(dir.path(), {"--seed", "1", "-l", "900", "-t", "2", "talk.wav"});
    expect_success(piped);
    EXPECT_EQ(piped.err, "");

    PseudoTerminal terminal;
    RunResult result;
    const std::string shown =
        run_with_stderr_on(terminal, dir.path(), {"-q", "-l", "300", "talk.wav"}, result);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(shown, "");
}

} // namespace
} // namespace e2e
