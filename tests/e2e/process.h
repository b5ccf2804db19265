#pragma once

// Runs the built gorblet as a child process, the way a user or a script
// does: in a folder of its own, with answers on standard input.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace e2e {

/// A run that does not end within this many seconds is killed and fails its
/// test instead of blocking the suite. Generous, since shifted voices under a
/// sanitizer on a machine that runs every test at once take tens of seconds.
inline constexpr int run_timeout_seconds = 120;

/// How a finished run ended and what it printed.
struct RunResult {
    bool exited = false; ///< ended through exit; otherwise killed by a signal
    int exit_status = -1;
    int signal = 0;
    bool timed_out = false;
    std::string out;
    std::string err;
};

struct RunOptions {
    /// Keeps standard input open until the program has ended, as a caller
    /// that never closes its end of the pipe does.
    bool keep_stdin_open = false;
    /// Caps the size of every file the program writes (RLIMIT_FSIZE): a
    /// write beyond it fails with EFBIG, as on a full disk.
    std::optional<std::uint64_t> file_size_limit_bytes;
    /// Caps the program's address space (RLIMIT_AS), as a machine with
    /// that much memory would: an allocation beyond it fails.
    std::optional<std::uint64_t> address_space_limit_bytes;
    /// Standard input opened read-only from this path, relative to the run's
    /// folder, instead of the answer pipe.
    std::optional<std::string> stdin_path;
    /// Standard output opened from this path, relative to the run's folder,
    /// instead of the pipe: for appending as a shell's `>>` does, or else
    /// for reading and writing as `1<>` does.
    std::optional<std::string> stdout_path;
    bool stdout_appends = false;
    /// Starts the program with descriptor 0 closed instead of the answer pipe.
    bool close_stdin = false;
    /// The command line after the program's name; none starts the
    /// interactive session.
    std::vector<std::string> args;
    /// Runs the program as this user (and group): the test must run as root
    /// for that, and the run's folder be open to the user.
    std::optional<unsigned> as_user;
    /// The program to start instead of the one of the build tree.
    std::optional<std::filesystem::path> exe;
};

/// Runs gorblet in `dir` with `answers` on a pipe as standard input (unless
/// `options` say otherwise) and collects standard output and standard error
/// separately.
RunResult run_gorblet(const std::filesystem::path& dir, const std::string& answers,
                      const RunOptions& options = {});

/// The gorblet under test, built by this project.
std::filesystem::path gorblet_exe();

/// gorblet's command line as execv takes it: its name, `args` and a null,
/// valid while `args` lives. Built before a fork, after which only
/// async-signal-safe calls may come.
std::vector<char*> exec_argv(const std::vector<std::string>& args);

/// A folder where another user can run gorblet: the build tree may sit
/// under a folder only its owner can enter (as one made by `mktemp -d`),
/// so the folder holds a copy of the program beside the run's folder, in
/// the first temporary folder where a trial run as the user works. Removed
/// with everything in it at destruction.
class OtherUserFolder {
public:
    explicit OtherUserFolder(unsigned user);
    ~OtherUserFolder();
    OtherUserFolder(const OtherUserFolder&) = delete;
    OtherUserFolder& operator=(const OtherUserFolder&) = delete;

    /// Why no such folder could be made here; empty when it was.
    const std::string& unavailable() const { return why_; }
    /// The run's folder, which the user may write.
    const std::filesystem::path& path() const { return work_; }
    /// Lets the user read what the test put in the folder, whatever the
    /// umask gave it.
    void open_to_user() const;
    /// Runs as the user, with the copy of the program.
    RunOptions options() const;

private:
    unsigned user_;
    std::filesystem::path top_;
    std::filesystem::path work_;
    std::string why_;
};

/// Throws std::system_error for errno, naming the call that failed.
[[noreturn]] void fail_system(const char* what);

/// Waits for `pid` to end, killing it when `deadline_seconds` pass first.
/// Fills the exit fields of `result`.
void reap(pid_t pid, int deadline_seconds, RunResult& result);

} // namespace e2e
