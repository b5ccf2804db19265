// gorblet ended by a signal while it writes its output: whichever signal and
// whenever, the folder holds what it held before (no temporary file, no
// output, an earlier output as it was), and the signal itself ended the run,
// as a shell expects. Each moment is caught with the run stopped, so the
// signal lands exactly where the test saw the run.

#include "process.h"

#include "audio/units.h"
#include "support/files.h"
#include "support/signals.h"
#include "support/transcript.h"
#include "support/wav_bytes.h"
#include "terminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace gorblet::audio;

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace ts = testsupport;
using Clock = std::chrono::steady_clock;

/// How the output's temporary file comes about.
enum class Temporary {
    /// Linux's unnamed file, which gets a name only for its rename.
    unnamed,
    /// A ".gorblet-XXXXXX" file from the start, which the handlers of the
    /// catchable signals remove: what gorblet does where an unnamed file
    /// could not be given a name, as in a chroot without /proc. The run
    /// gets a /proc of its own that is empty.
    named,
};

/// Written in the child after the fork: open, write and close only.
bool write_to(const char* path, const char* text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto n = static_cast<ssize_t>(std::strlen(text));
    const bool done = write(fd, text, static_cast<std::size_t>(n)) == n;
    close(fd);
    return done;
}

/// The identity maps of a user namespace for this user, made before a fork.
struct IdMaps {
    bool root = geteuid() == 0;
    std::string uid = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
    std::string gid = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
};

/// In a child: a mount namespace of its own (in a user namespace of its own
/// when not root) whose /proc is an empty file system. False where the
/// system does not allow it.
bool hide_proc(const IdMaps& maps) {
    if (maps.root) {
        if (unshare(CLONE_NEWNS) != 0)
            return false;
    } else if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
               !write_to("/proc/self/setgroups", "deny") ||
               !write_to("/proc/self/uid_map", maps.uid.c_str()) ||
               !write_to("/proc/self/gid_map", maps.gid.c_str())) {
        return false;
    }
    // Private first: the empty /proc must not show up outside.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("none", "/proc", "tmpfs", 0, "size=4k") == 0;
}

bool can_hide_proc() {
    const IdMaps maps;
    const pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0)
        _exit(hide_proc(maps) && access("/proc/self/fd", X_OK) != 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Starts gorblet in `dir` with `args` (none: the interactive session),
/// standard error on `err_fd`. On `terminal` (a pseudo-terminal's name) it
/// runs in a session of its own with the terminal as its controlling one
/// and its standard input and output; otherwise they are /dev/null.
pid_t launch(const fs::path& dir, const std::vector<std::string>& args, Temporary temporary,
             int err_fd, const std::string& terminal = "") {
    const std::string exe = gorblet_exe().string();
    std::vector<char*> argv = exec_argv(args);
    const std::string work_dir = dir.string();
    const IdMaps maps;

    const pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
            signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // SIGQUIT would leave a core file in the folder.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (temporary == Temporary::named && !hide_proc(maps))
            _exit(125);
        int io = -1;
        if (terminal.empty()) {
            io = open("/dev/null", O_RDWR);
        } else if (setsid() >= 0) {
            io = open(terminal.c_str(), O_RDWR);
        }
        if (io < 0 || dup2(io, 0) < 0 || dup2(io, 1) < 0 || dup2(err_fd, 2) < 0 ||
            chdir(work_dir.c_str()) != 0)
            _exit(126);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

/// The output as /proc shows the run's descriptors: a file in the run's
/// folder other than its input, and how far it has been written.
struct Output {
    std::string link;
    std::uint64_t written = 0;
};

std::optional<Output> output_of(pid_t pid, const fs::path& dir, const std::string& input) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(fds.c_str());
    if (listing == nullptr)
        return std::nullopt;
    const std::string folder = fs::canonical(dir).string() + "/";
    std::optional<Output> found;
    while (const dirent* entry = readdir(listing)) {
        char link[4096];
        const ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        const std::string target(link, static_cast<std::size_t>(n));
        if (!target.starts_with(folder) || target == folder + input)
            continue;
        FILE* info =
            std::fopen(("/proc/" + std::to_string(pid) + "/fdinfo/" + entry->d_name).c_str(), "r");
        unsigned long long pos = 0;
        if (info != nullptr) {
            if (std::fscanf(info, "pos: %llu", &pos) != 1)
                pos = 0;
            std::fclose(info);
        }
        found = Output{target, pos};
    }
    closedir(listing);
    return found;
}

/// True while `pid` has not ended; leaves it to be reaped.
bool running(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

/// Waits until the run has written `bytes` of its output, and stops it
/// there. Nothing when it ends or the deadline passes first.
std::optional<Output> stop_at(pid_t pid, const fs::path& dir, const std::string& input,
                              std::uint64_t bytes, Clock::time_point deadline) {
    while (running(pid) && Clock::now() < deadline) {
        const auto output = output_of(pid, dir, input);
        if (output && output->written >= bytes) {
            kill(pid, SIGSTOP);
            int status = 0;
            if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status))
                return std::nullopt;
            // Where it really stopped, a little further on.
            return output_of(pid, dir, input);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

bool stop(pid_t pid) {
    kill(pid, SIGSTOP);
    int status = 0;
    return waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status);
}

/// Waits until `sig` is pending for the whole of stopped `pid`, as a
/// signal the terminal sends its process group is.
bool pending(pid_t pid, int sig, Clock::time_point deadline) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    while (Clock::now() < deadline) {
        const std::string status = ts::read_file(path);
        const auto at = status.find("ShdPnd:");
        if (at != std::string::npos &&
            (std::stoull(status.substr(at + 7), nullptr, 16) >> (sig - 1) & 1) != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

/// `errors` without the note a sanitizer build prints when it cannot read
/// its own name from /proc, as in the runs that have none.
std::string program_errors(const std::string& errors) {
    std::string out;
    std::size_t at = 0;
    while (at < errors.size()) {
        std::size_t end = errors.find('\n', at);
        end = end == std::string::npos ? errors.size() : end + 1;
        const std::string line = errors.substr(at, end - at);
        if (!(line.starts_with("==") &&
              line.find("WARNING: reading executable name failed") != std::string::npos))
            out += line;
        at = end;
    }
    return out;
}

/// Waits for the run `pid` to end into `result` and returns what it wrote
/// on the pipe `err_fd` (closed then), less what a sanitizer adds.
std::string reap_with_errors(pid_t pid, int err_fd, RunResult& result) {
    reap(pid, run_timeout_seconds, result);
    std::string errors = program_errors(drain(err_fd));
    close(err_fd);
    return errors;
}

/// A canonical recording of `quarter_minutes` quarter minutes: the same
/// quarter minute of speech over and over, which is as good for these runs
/// and far quicker to make under the sanitizers.
std::string recording(int quarter_minutes) {
    static const std::vector<std::int16_t> part = ts::speech_like(15);
    std::vector<std::int16_t> values;
    for (int i = 0; i < quarter_minutes; ++i)
        values.insert(values.end(), part.begin(), part.end());
    const ts::Bytes wav = ts::canonical(ts::pcm16(values));
    return {wav.begin(), wav.end()};
}

/// The temporary file as /proc names it for each kind.
void expect_kind(const std::string& link, Temporary temporary) {
    if (temporary == Temporary::unnamed)
        EXPECT_TRUE(link.ends_with(" (deleted)")) << link;
    else
        EXPECT_TRUE(fs::path(link).filename().string().starts_with(".gorblet-")) << link;
}

/// What the folder holds after a run that `sig` ended. SIGKILL cannot be
/// caught, so a named temporary stays, the target untouched; the test
/// removes it, so that the next run starts from the same folder.
void expect_as_before(const fs::path& dir, const std::vector<std::string>& before,
                      Temporary temporary, int sig) {
    std::vector<std::string> now = ts::list_dir(dir);
    if (temporary == Temporary::named && sig == SIGKILL) {
        std::vector<std::string> left;
        for (const std::string& name : now)
            if (name.starts_with(".gorblet-"))
                left.push_back(name);
        EXPECT_EQ(left.size(), 1u) << "SIGKILL left no named temporary, or several";
        for (const std::string& name : left) {
            fs::remove(dir / name);
            std::erase(now, name);
        }
    }
    EXPECT_EQ(now, before);
}

struct Interrupt {
    std::string name;
    int signal;
    double written; ///< the part of the output written when the signal comes
    bool earlier_output;
};

/// Each ending signal at each of three moments, every other run over an
/// earlier output, so that each signal and each moment meet both.
std::vector<Interrupt> interrupts() {
    const std::pair<const char*, int> signals[] = {{"Ctrl-C", SIGINT},
                                                   {"kill", SIGTERM},
                                                   {"hangup", SIGHUP},
                                                   {"Ctrl-\\", SIGQUIT},
                                                   {"SIGKILL", SIGKILL}};
    const std::pair<const char*, double> moments[] = {
        {"as the output opens", 0}, {"a third in", 1.0 / 3}, {"two thirds in", 2.0 / 3}};
    std::vector<Interrupt> all;
    for (const auto& [who, sig] : signals)
        for (const auto& [when, part] : moments) {
            const bool earlier = all.size() % 2 == 1;
            all.push_back(
                {std::string(who) + " " + when + (earlier ? ", over an earlier output" : ""), sig,
                 part, earlier});
        }
    return all;
}

/// Every interrupt in turn on one folder, so that leftovers would pile up.
void interrupt_writes(Temporary temporary) {
    constexpr int seconds = 3000;
    const std::uint64_t bytes = std::uint64_t{seconds} * frames_per_second * 4;
    const std::string earlier = "an earlier output";
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "speech.wav", recording(12));
    const std::vector<std::string> args{
        "--seed", "5", "--no-sync", "-l", std::to_string(seconds), "speech.wav"};
    for (const Interrupt& c : interrupts()) {
        SCOPED_TRACE(c.name);
        if (c.earlier_output)
            ts::write_file(dir.path() / "speech_out.wav", earlier);
        else
            fs::remove(dir.path() / "speech_out.wav");
        const std::vector<std::string> before =
            c.earlier_output ? std::vector<std::string>{"speech.wav", "speech_out.wav"}
                             : std::vector<std::string>{"speech.wav"};

        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const pid_t pid = launch(dir.path(), args, temporary, err[1]);
        close(err[1]);
        const auto deadline = Clock::now() + std::chrono::seconds(run_timeout_seconds);
        const auto at =
            stop_at(pid, dir.path(), "speech.wav",
                    static_cast<std::uint64_t>(c.written * static_cast<double>(bytes)), deadline);
        if (at) {
            expect_kind(at->link, temporary);
            EXPECT_LT(at->written, bytes) << "stopped only after the whole output was written";
            kill(pid, c.signal);
            kill(pid, SIGCONT);
        } else {
            kill(pid, SIGKILL);
        }
        RunResult result;
        const std::string errors = reap_with_errors(pid, err[0], result);
        ASSERT_TRUE(at) << "the run was not seen writing its output; it ended with status "
                        << result.exit_status << ", signal " << result.signal << ": " << errors;

        EXPECT_FALSE(result.exited);
        EXPECT_EQ(result.signal, c.signal);
        // The material's repeats are told before the output is made.
        EXPECT_THAT(errors,
                    ::testing::MatchesRegex(
                        "(gorblet: warning: speech.wav holds [^\n]* heard about [^\n]*\n)?"));
        expect_as_before(dir.path(), before, temporary, c.signal);
        if (c.earlier_output) {
            EXPECT_EQ(ts::read_file(dir.path() / "speech_out.wav"), earlier);
        }
    }
}

TEST(Signals, AnInterruptedWriteLeavesTheFolderAsItWas) {
    interrupt_writes(Temporary::unnamed);
}

TEST(Signals, AnInterruptedWriteLeavesTheFolderAsItWasWithANamedTemporary) {
    if (!can_hide_proc())
        GTEST_SKIP() << "no mount namespace of its own for a run here";
    interrupt_writes(Temporary::named);
}

struct SessionInterrupt {
    const char* name;
    /// Or while the pieces are rendered, the output's temporary already
    /// open: the session opens it as the final sample begins, so that a
    /// folder it cannot write stops it before any work.
    bool while_saving;
    Temporary temporary;
};

// The interactive session: Ctrl-C on its terminal, while "Building final
// sample." shows, ends it by SIGINT, leaves no file and the terminal as it
// was.
TEST(Signals, CtrlCInTheSessionLeavesNoFileAndTheTerminalAsItWas) {
    if (const std::string why = pseudo_terminal_unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const SessionInterrupt cases[] = {
        {"while rendering", false, Temporary::unnamed},
        {"while saving", true, Temporary::unnamed},
        {"while saving a named temporary", true, Temporary::named},
    };
    const bool can_name = can_hide_proc();
    ts::ScratchFolder dir;
    // Short: the session reads the whole of it before it renders.
    ts::write_file(dir.path() / "speech.wav", recording(2));
    const std::vector<std::string> before{"speech.wav"};
    for (const SessionInterrupt& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.temporary == Temporary::named && !can_name)
            continue;
        PseudoTerminal terminal;
        const termios modes = terminal.modes();
        int err[2];
        ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
        const pid_t pid = launch(dir.path(), {}, c.temporary, err[1], terminal.name());
        close(err[1]);
        const auto deadline = Clock::now() + std::chrono::seconds(run_timeout_seconds);

        std::string shown;
        bool ready = terminal.read_until(shown, ts::name_prompt, deadline);
        if (ready) {
            terminal.type("speech\n");
            ready = terminal.read_until(shown, ts::length_prompt, deadline);
        }
        if (ready) {
            terminal.type("120\n");
            ready = terminal.read_until(shown, ts::intelligibility_prompt, deadline);
        }
        if (ready) {
            terminal.type("8\n");
            ready = terminal.read_until(shown, ts::building, deadline);
        }
        std::optional<Output> at;
        if (ready && c.while_saving) {
            at = stop_at(pid, dir.path(), "speech.wav", 0, deadline);
            ready = at.has_value();
        } else if (ready) {
            ready = stop(pid);
        }
        if (ready) {
            if (at)
                expect_kind(at->link, c.temporary);
            terminal.type("\x03");
            ready = pending(pid, SIGINT, deadline);
            kill(pid, SIGCONT);
        }
        if (!ready)
            kill(pid, SIGKILL);
        RunResult result;
        const std::string errors = reap_with_errors(pid, err[0], result);
        ASSERT_TRUE(ready) << "the session did not get to the moment; the terminal showed:\n"
                           << shown << "\nstandard error: " << errors;

        EXPECT_FALSE(result.exited);
        EXPECT_EQ(result.signal, SIGINT);
        EXPECT_EQ(errors, "");
        EXPECT_EQ(ts::list_dir(dir.path()), before);
        const termios after = terminal.modes();
        EXPECT_EQ(after.c_lflag, modes.c_lflag);
        EXPECT_EQ(after.c_iflag, modes.c_iflag);
        EXPECT_EQ(after.c_cc[VMIN], modes.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], modes.c_cc[VTIME]);
    }
}

} // namespace
} // namespace e2e
