/*
 * Starts the program in a forked child, feeds its standard input, gathers both output streams
 * until they end or time runs out, and records how the process ended. The pipes, strings and
 * argument vector are prepared before the fork; the child then applies limits, user, folder and
 * descriptors, in that order, before exec. The parent drains the outputs and hands the pid to
 * reap, which fills the exit fields. OtherUserFolder builds on the same path: its constructor
 * accepts a folder only after a trial run in it succeeds.
 */
#include "process.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// Reads errno, so it must be called before anything else can overwrite the failed call's value.
void fail_system(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

namespace {

// Has no destructor: run_gorblet closes the ends itself. Close-on-exec drops the child's spare
// copies; a leftover write end of its own input pipe would keep the program from seeing end of
// input.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            fail_system("pipe2");
        read = fds[0];
        write = fds[1];
    }
};

// Resetting to -1 makes a second call harmless, which run_gorblet relies on for the input pipe.
void close_fd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

/// Makes `fd` the child's descriptor `target`. dup2 onto itself would keep
/// the close-on-exec flag of the pipe, and a test process started without
/// standard input gets its first pipe as descriptor 0.
bool redirect(int fd, int target) {
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

// Loops because write may take only part of the bytes. Needs SIGPIPE ignored, so that a vanished
// reader shows up as an error return.
void write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return; // the program went away early; its exit status tells why
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

std::filesystem::path gorblet_exe() {
    return GORBLET_EXE;
}

OtherUserFolder::OtherUserFolder(unsigned user) : user_(user) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    std::vector<fs::path> places{fs::temp_directory_path(ignored), "/tmp", "/var/tmp", "/dev/shm"};
    for (const fs::path& place : places) {
        // temp_directory_path gives an empty path on failure.
        if (place.empty())
            continue;
        std::string pattern = (place / "gorblet-user-XXXXXX").string();
        // Replaces the X's in `pattern` itself, which then names the new folder. mkdtemp makes it
        // for its owner alone, hence the chmod calls below.
        if (mkdtemp(pattern.data()) == nullptr)
            continue;
        top_ = pattern;
        work_ = top_ / "run";
        const fs::path exe = top_ / "gorblet";
        // Starts with exit_status -1, so a failed setup step falls through to the cleanup like a
        // failed trial.
        RunResult trial;
        if (fs::create_directory(work_, ignored) && fs::copy_file(gorblet_exe(), exe, ignored) &&
            chmod(top_.c_str(), 0755) == 0 && chmod(exe.c_str(), 0755) == 0 &&
            chmod(work_.c_str(), 0777) == 0) {
            RunOptions trial_options = options();
            trial_options.args = {"--version"};
            trial = run_gorblet(work_, "", trial_options);
        }
        if (trial.exit_status == 0 && trial.out.starts_with("gorblet "))
            return;
        fs::remove_all(top_, ignored);
        top_.clear();
        work_.clear();
    }
    why_ = "no temporary folder where user " + std::to_string(user) +
           " can run a copy of gorblet (its copy does not start there)";
}

OtherUserFolder::~OtherUserFolder() {
    std::error_code ignored;
    if (!top_.empty())
        std::filesystem::remove_all(top_, ignored);
}

void OtherUserFolder::open_to_user() const {
    namespace fs = std::filesystem;
    // Visits what is inside work_; the folder itself was opened by the constructor. Symlinks are
    // left out because changing permissions would follow them to their targets.
    for (const auto& entry : fs::recursive_directory_iterator(work_)) {
        const fs::perms add = entry.is_directory() ? fs::perms::others_read | fs::perms::others_exec
                                                   : fs::perms::others_read;
        if (!entry.is_symlink())
            fs::permissions(entry.path(), add, fs::perm_options::add);
    }
}

RunOptions OtherUserFolder::options() const {
    RunOptions options;
    options.as_user = user_;
    options.exe = top_ / "gorblet";
    return options;
}

std::vector<char*> exec_argv(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>("gorblet")};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

RunResult run_gorblet(const std::filesystem::path& dir, const std::string& answers,
                      const RunOptions& options) {
    // A program that dies before reading its answers must fail the test, not
    // kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    Pipe in, out, err;
    const std::string exe = options.exe.value_or(gorblet_exe()).string();
    std::vector<char*> argv = exec_argv(options.args);
    const std::string work_dir = dir.string();
    const std::string stdin_path = options.stdin_path.value_or("");
    const std::string stdout_path = options.stdout_path.value_or("");
    // Without O_CREAT, the output file must already exist.
    const int stdout_flags = (options.stdout_appends ? O_WRONLY | O_APPEND : O_RDWR) | O_CLOEXEC;

    pid_t pid = fork();
    if (pid < 0)
        fail_system("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
        if (options.file_size_limit_bytes) {
            // Ignored across exec, so an oversized write fails with EFBIG
            // instead of ending the program.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{*options.file_size_limit_bytes, *options.file_size_limit_bytes};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (options.address_space_limit_bytes) {
            rlimit limit{*options.address_space_limit_bytes, *options.address_space_limit_bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(126);
        }
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (options.as_user && (setgid(*options.as_user) != 0 || setuid(*options.as_user) != 0))
            _exit(126);
        // Comes after the user switch, so the user must be able to enter the folder, and before
        // the opens, so relative paths start there.
        if (chdir(work_dir.c_str()) != 0)
            _exit(126);
        int input = in.read;
        if (options.stdin_path && (input = open(stdin_path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            _exit(126);
        int output = out.write;
        if (options.stdout_path && (output = open(stdout_path.c_str(), stdout_flags)) < 0)
            _exit(126);
        if ((!options.close_stdin && !redirect(input, 0)) || !redirect(output, 1) ||
            !redirect(err.write, 2))
            _exit(126);
        // Closed last, since open takes the lowest free number and could otherwise hand out 0.
        if (options.close_stdin)
            close(0);
        execv(exe.c_str(), argv.data());
        // 127 means exec failed, 126 an earlier step. _exit skips the exit handlers and buffers
        // inherited from the test process.
        _exit(127);
    }
    // If the parent kept the write ends of the output pipes, its reads would never reach end of
    // file.
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);

    write_all(in.write, answers);
    if (!options.keep_stdin_open)
        close_fd(in.write);

    RunResult result;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(run_timeout_seconds);
    // Both streams are polled together: draining one first could leave the program blocked on the
    // other's full pipe.
    std::array<pollfd, 2> fds{{{out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            fail_system("poll");
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A finished stream has descriptor -1, which poll skips.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            // One read per round: with 5000 bytes waiting, 4096 are taken now and 904 after the
            // next poll.
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& fd : fds)
        close_fd(fd.fd);
    close_fd(in.write);
    // Allows a fresh time limit: outputs ending after 100 s leave the process up to 120 s more.
    reap(pid, run_timeout_seconds, result);
    return result;
}

// Checks every 5 ms without blocking, so the deadline can be noticed. Sets timed_out but never
// clears it, keeping a timeout found by run_gorblet.
void reap(pid_t pid, int deadline_seconds, RunResult& result) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadline_seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            fail_system("waitpid");
        if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            // Blocks until the killed child is collected, so no zombie stays and `status` is
            // filled.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.exited = WIFEXITED(status);
    // Exit code 1 gives exit_status 1 and signal 0; death by SIGKILL gives -1 and 9.
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

} // namespace e2e
