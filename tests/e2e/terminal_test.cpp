// A whole run of gorblet on a pseudo-terminal, as in a console window: every
// prompt shows before its answer is typed, and the closing key wait takes
// one key without Enter and gives the terminal back as it found it, also
// when a signal ends the wait.

#include "cli_support.h"
#include "process.h"
#include "support/files.h"
#include "support/transcript.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace e2e {
namespace {

using namespace testsupport;

/// How gorblet is started on the terminal.
enum class Start {
    /// In a session of its own, with the terminal as controlling terminal.
    session,
    /// As a shell starts a job: a process group of its own in the test's
    /// session. A session of its own has no parent in it, and in such an
    /// orphaned process group the kernel drops a stop signal.
    job,
};

/// Starts gorblet in `dir` with the terminal as its standard input and
/// standard output; standard error goes to `err_pipe`.
pid_t start_on_terminal(const std::string& dir, const std::string& terminal, int err_pipe,
                        Start start) {
    const std::string exe = gorblet_exe().string();
    pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT})
            signal(sig, SIG_DFL);
        // No core file from Ctrl-\ in the folder or the system's crash log.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        // A new session has no terminal: the first one it opens becomes its
        // controlling terminal.
        if (start == Start::session ? setsid() < 0 : setpgid(0, 0) != 0)
            _exit(126);
        int fd = open(terminal.c_str(), start == Start::session ? O_RDWR : O_RDWR | O_NOCTTY);
        if (fd < 0 || chdir(dir.c_str()) != 0 || dup2(fd, 0) < 0 || dup2(fd, 1) < 0 ||
            dup2(err_pipe, 2) < 0)
            _exit(126);
        execl(exe.c_str(), "gorblet", static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

std::string without_carriage_returns(std::string text) {
    std::erase(text, '\r');
    return text;
}

/// Waits until `pid` has stopped; false when the deadline passes first or it
/// ended instead.
bool wait_for_stop(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WUNTRACED | WNOHANG);
        if (done == pid)
            return WIFSTOPPED(status);
        if (done < 0 && errno != EINTR)
            fail_system("waitpid");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool is_raw(const termios& modes) {
    return (modes.c_lflag & (ICANON | ECHO)) == 0;
}

struct KeyWaitEnd {
    const char* name;
    int signal;                     ///< 0: a key is pressed
    bool stop_and_continue = false; ///< `signal` stops the run; SIGCONT, then a key
};

std::vector<KeyWaitEnd> key_wait_ends() {
    return {
        {"a key without Enter", 0},
        {"Ctrl-C", SIGINT},
        {"Ctrl-\\ (quit)", SIGQUIT},
        {"kill", SIGTERM},
        {"terminal closed", SIGHUP},
        {.name = "Ctrl-Z, fg, then a key", .signal = SIGTSTP, .stop_and_continue = true},
    };
}

class KeyWait : public ::testing::TestWithParam<KeyWaitEnd> {};

TEST_P(KeyWait, PromptsShowBeforeTheirAnswersAndTheKeyWaitTakesOneKey) {
    if (const std::string why = pseudo_terminal_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const KeyWaitEnd& end = GetParam();
    const std::string talk = read_file(source_dir() / "examples" / "talk.wav");

    ScratchFolder dir;
    write_file(dir.path() / "talk.wav", talk);
    PseudoTerminal terminal;
    const termios before = terminal.modes();
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_lflag & ECHO, 0u);

    int err[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    pid_t pid = start_on_terminal(dir.path().string(), terminal.name(), err[1],
                                  end.stop_and_continue ? Start::job : Start::session);
    close(err[1]);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(run_timeout_seconds);

    std::string shown;
    bool talked = terminal.read_until(shown, name_prompt, deadline);
    if (talked) {
        terminal.type("talk\n");
        talked = terminal.read_until(shown, length_prompt, deadline);
    }
    if (talked) {
        terminal.type("3\n");
        talked = terminal.read_until(shown, intelligibility_prompt, deadline);
    }
    if (talked) {
        terminal.type("7\n");
        talked = terminal.read_until(shown, key_prompt, deadline);
    }
    RunResult result;
    if (!talked) {
        kill(pid, SIGKILL);
        reap(pid, run_timeout_seconds, result);
        close(err[0]);
        FAIL() << "the run stopped showing prompts; the terminal showed:\n" << shown;
    }

    // The prompt shows once the terminal waits for a single key: no
    // line editing, no echo.
    EXPECT_TRUE(is_raw(terminal.modes()));

    if (end.stop_and_continue) {
        kill(pid, end.signal);
        const bool stopped = wait_for_stop(pid, deadline);
        EXPECT_TRUE(stopped) << "the run did not stop";
        // Stopped, the run leaves the terminal to the shell as it was.
        const termios while_stopped = terminal.modes();
        EXPECT_EQ(while_stopped.c_lflag, before.c_lflag);
        EXPECT_EQ(while_stopped.c_cc[VMIN], before.c_cc[VMIN]);
        kill(pid, SIGCONT);
        bool raw_again;
        while (!(raw_again = is_raw(terminal.modes())) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(raw_again) << "continued, the run did not wait for a single key again";
    }
    const bool key_ends = end.signal == 0 || end.stop_and_continue;
    if (key_ends) {
        terminal.type("x");
        bool ended = terminal.read_until(shown, key_prompt + "\r\n", deadline);
        EXPECT_TRUE(ended) << "the key did not end the wait";
        if (!ended)
            kill(pid, SIGKILL);
    } else {
        kill(pid, end.signal);
    }
    reap(pid, run_timeout_seconds, result);
    const std::string errors = drain(err[0]);
    close(err[0]);

    ASSERT_FALSE(result.timed_out);
    if (key_ends) {
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_status, 0);
        // The answers as echoed while typed; the key itself is not echoed.
        EXPECT_EQ(without_dots(without_carriage_returns(shown)).text,
                  greeting + name_prompt + "talk\n" + length_prompt + "3\n" +
                      intelligibility_prompt + "7\n" + scrambled("talk"));
    } else {
        // Ended by the signal itself, as a shell expects.
        EXPECT_FALSE(result.exited);
        EXPECT_EQ(result.signal, end.signal);
    }
    EXPECT_EQ(errors, "");

    const termios after = terminal.modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeyWait, ::testing::ValuesIn(key_wait_ends()), ByName());

} // namespace
} // namespace e2e
