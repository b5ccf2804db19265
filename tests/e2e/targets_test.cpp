// Where the command line may write: never onto an input (standard output
// included), never onto a folder or a special file it would replace, into a
// device or FIFO straight, and all of its files or none of them.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace ts = testsupport;

const std::vector<std::string> quick = {"-q", "--seed", "1", "-l", "2"};

std::vector<std::string> with(std::vector<std::string> args) {
    args.insert(args.begin(), quick.begin(), quick.end());
    return args;
}

/// A run refused before any work: exit 1, the reason, nothing in the folder
/// changed (the files' contents included).
void expect_refused(const fs::path& dir, const RunResult& r, const std::string& message,
                    const std::vector<std::string>& before, const std::string& input) {
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "gorblet: " + message + "\n");
    EXPECT_EQ(ts::list_dir(dir), before);
    EXPECT_TRUE(ts::read_file(dir / "talk.wav") == input);
}

// `gorblet -o - in.wav >> in.wav` would write into its own input; the report
// goes to standard output only where that is none of the run's files.
TEST(Targets, StandardOutputIsNeverAnInputNorTheEditList) {
    ts::ScratchFolder dir;
    const std::string input = talk();
    ts::write_file(dir.path() / "talk.wav", input);
    ts::write_file(dir.path() / "notes.csv", "notes");
    ts::write_file(dir.path() / "other.wav", input);
    fs::create_hard_link(dir.path() / "talk.wav", dir.path() / "hard.wav");
    struct Case {
        const char* name;
        const char* stdout_path;
        bool appends;
        std::vector<std::string> args;
        std::string message;
    };
    const std::string on_input = "standard output is the input talk.wav itself; gorblet never "
                                 "writes over its input";
    const Case cases[] = {
        {">> the input", "talk.wav", true, {"-o", "-", "talk.wav"}, on_input},
        {"1<> the input", "talk.wav", false, {"-o", "-", "talk.wav"}, on_input},
        {">> a hard link of the input", "hard.wav", true, {"-o", "-", "talk.wav"}, on_input},
        {">> the edit list",
         "notes.csv",
         true,
         {"-o", "-", "--edit-list", "notes.csv", "talk.wav"},
         "the edit list notes.csv is standard output, where the audio goes"},
        {"the edit list onto the pipe",
         nullptr,
         false,
         {"-o", "-", "--edit-list", "/dev/stdout", "talk.wav"},
         "the edit list /dev/stdout is standard output, where the audio goes"},
        {"the report onto the pipe",
         nullptr,
         false,
         {"-o", "-", "--report", "/dev/stdout", "talk.wav"},
         "the report /dev/stdout is standard output, where the audio goes"},
        {"the report to standard output, >> the input",
         "talk.wav",
         true,
         {"-o", "out.wav", "--report", "-", "talk.wav"},
         on_input},
    };
    const std::vector<std::string> before = ts::list_dir(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        if (c.stdout_path != nullptr)
            options.stdout_path = c.stdout_path;
        options.stdout_appends = c.appends;
        expect_refused(dir.path(), cli(dir.path(), with(c.args), options), c.message, before,
                       input);
        EXPECT_EQ(ts::read_file(dir.path() / "notes.csv"), "notes");
    }
    // The target the babble goes under is an input too; --onto takes no
    // --length.
    RunOptions onto_target;
    onto_target.stdout_path = "talk.wav";
    onto_target.stdout_appends = true;
    expect_refused(dir.path(),
                   cli(dir.path(),
                       {"-q", "--seed", "1", "-o", "out.wav", "--report", "-", "--onto", "talk.wav",
                        "--snr", "5", "other.wav"},
                       onto_target),
                   on_input, before, input);
}

/// Everything written into a FIFO while `run` runs. The FIFO is held open
/// at both ends meanwhile, so that neither the program nor this test waits
/// on the other, whatever the program does with it.
std::string read_fifo_during(const fs::path& fifo, const std::function<void()>& run) {
    const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fail_system("open");
    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [&] {
        std::string got;
        char buffer[65536];
        for (bool last = false;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            } else if (last) {
                return got;
            } else {
                // Once the run is over, what it wrote is all in the pipe.
                last = done;
                pollfd ready{fd, POLLIN, 0};
                poll(&ready, 1, 20);
            }
        }
    });
    run();
    done = true;
    std::string got = reader.get();
    close(fd);
    return got;
}

// A device or FIFO is the user's, never replaced by a regular file (as root
// `-o /dev/null` would replace the real one): it gets the bytes as they are
// made, the same bytes a file gets.
TEST(Targets, ADeviceOrAFifoIsWrittenStraightInto) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    for (const char* name : {"ref.wav", "ref.flac"})
        expect_success(cli(dir.path(), with({"-o", name, "talk.wav"})));
    const std::string wav = ts::read_file(dir.path() / "ref.wav");
    fs::create_symlink("/dev/null", dir.path() / "null.wav");
    ASSERT_EQ(mkfifo((dir.path() / "fifo.wav").c_str(), 0644), 0);
    fs::create_symlink("fifo.wav", dir.path() / "fifo-link.flac");
    const bool made_device = mknod((dir.path() / "zero.wav").c_str(), S_IFCHR | 0666,
                                   makedev(1, 3)) == 0; // /dev/null's numbers; root only
    const std::vector<std::string> before = ts::list_dir(dir.path());

    // Never /dev/null itself: a build that replaces it would break the machine.
    for (const std::string target : {"null.wav", "zero.wav"}) {
        if (target == "zero.wav" && !made_device)
            continue;
        SCOPED_TRACE(target);
        expect_success(cli(dir.path(), with({"-o", target, "--no-sync", "talk.wav"})));
        EXPECT_TRUE(fs::is_character_file(dir.path() / target));
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / "null.wav"));

    // The program's own standard output, by a name of the file system's.
    const RunResult self = cli(dir.path(), with({"-o", "/proc/self/fd/1", "talk.wav"}));
    expect_success(self);
    EXPECT_TRUE(self.out == wav);

    const std::string flac = ts::read_file(dir.path() / "ref.flac");
    struct FifoCase {
        const char* target;
        const std::string* expected; // FLAC: its header's counts are left as first written
    };
    // What is no regular file gets WAV whatever its name, FLAC when asked.
    for (const FifoCase& c : {FifoCase{"fifo.wav", &wav}, FifoCase{"fifo-link.flac", &wav},
                              FifoCase{"fifo.wav", &flac}}) {
        SCOPED_TRACE(c.target);
        std::vector<std::string> args = {"-o", c.target, "talk.wav"};
        if (c.expected == &flac)
            args.insert(args.begin(), {"--format", "flac"});
        const std::string got = read_fifo_during(
            dir.path() / "fifo.wav", [&] { expect_success(cli(dir.path(), with(args))); });
        if (c.expected == &wav)
            EXPECT_TRUE(got == wav);
        else
            EXPECT_EQ(got.size(), flac.size());
        EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo.wav"));
    }
    EXPECT_TRUE(fs::is_symlink(dir.path() / "fifo-link.flac"));
    EXPECT_EQ(ts::list_dir(dir.path()), before);
}

// A folder or a special file that cannot take a stream of bytes is refused
// before any work; the edit list is never left behind a failed output.
TEST(Targets, ATargetThatCannotBeWrittenIsRefusedBeforeAnyWork) {
    ts::ScratchFolder dir;
    const std::string input = talk();
    ts::write_file(dir.path() / "talk.wav", input);
    fs::create_directory(dir.path() / "d");
    fs::create_symlink("d", dir.path() / "d-link.wav");
    ts::write_file(dir.path() / "plain", "a file");
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sock_path = (dir.path() / "sock.wav").string();
    ASSERT_LT(sock_path.size(), sizeof address.sun_path);
    sock_path.copy(address.sun_path, sock_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-o", "d", "--edit-list", "e.csv"}, "cannot write d: Is a directory"},
        {{"-o", "d-link.wav", "--edit-list", "e.csv"}, "cannot write d-link.wav: Is a directory"},
        {{"-o", "out.wav", "--edit-list", "d"}, "cannot write d: Is a directory"},
        {{"-o", "sock.wav", "--edit-list", "e.csv"},
         "cannot write sock.wav: not a regular file (a socket)"},
        {{"-o", "no/such/out.wav", "--edit-list", "e.csv"},
         "cannot write no/such/out.wav: No such file or directory"},
        {{"-o", "plain/out.wav", "--edit-list", "e.csv"},
         "cannot write plain/out.wav: Not a directory"},
    };
    const std::vector<std::string> before = ts::list_dir(dir.path());
    for (const Case& c : cases) {
        std::vector<std::string> args = with(c.args);
        args.push_back("talk.wav");
        SCOPED_TRACE(c.message);
        expect_refused(dir.path(), cli(dir.path(), args), c.message, before, input);
    }
    close(sock);
}

#ifdef GORBLET_HAVE_SNDFILE
// The FLAC encoder's last bytes go out when the output is completed: an
// edit list put in place before that would stay beside no output.
TEST(Targets, AnOutputThatFailsLastLeavesNoEditList) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const std::vector<std::string> args =
        with({"-o", "out.flac", "--edit-list", "e.csv", "talk.wav"});
    expect_success(cli(dir.path(), args));
    const auto size = fs::file_size(dir.path() / "out.flac");
    ASSERT_LT(fs::file_size(dir.path() / "e.csv"), size - 1);
    fs::remove(dir.path() / "out.flac");
    fs::remove(dir.path() / "e.csv");
    RunOptions full;
    full.file_size_limit_bytes = size - 1;
    const RunResult r = cli(dir.path(), args, full);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "gorblet: cannot write out.flac: File too large\n");
    EXPECT_EQ(ts::list_dir(dir.path()), std::vector<std::string>{"talk.wav"});
}
#endif

// Every file of a run is written in full before any is put in place: a
// side file that fails last (an edit list into a full device, made after
// the audio) leaves the earlier output, noise and clean files as they were.
TEST(Targets, ASideFileThatFailsLastReplacesNoneOfTheRunsFiles) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    fs::create_symlink("/dev/full", dir.path() / "full.csv");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"a babble", {"-o", "out.wav", "--edit-list", "full.csv", "talk.wav"}},
        {"stems",
         {"-t", "3", "--stems", "s", "-o", "out.wav", "--edit-list", "full.csv", "talk.wav"}},
        {"onto a target",
         {"--onto", "talk.wav", "--snr", "3", "--level", "-25", "--noise-out", "noise.wav",
          "--clean-out", "clean.wav", "-o", "out.wav", "--edit-list", "full.csv", "talk.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* earlier : {"out.wav", "noise.wav", "clean.wav"})
            ts::write_file(dir.path() / earlier, earlier);
        fs::create_directory(dir.path() / "s");
        ts::write_file(dir.path() / "s" / "talker_01.wav", "stem");
        std::vector<std::string> args = {"-q", "--seed", "1"};
        if (c.args.front() != "--onto")
            args.insert(args.end(), {"-l", "2"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = cli(dir.path(), args);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_THAT(r.err, HasSubstr("cannot write full.csv: No space left on device"));
        for (const char* earlier : {"out.wav", "noise.wav", "clean.wav"})
            EXPECT_EQ(ts::read_file(dir.path() / earlier), earlier) << earlier;
        EXPECT_EQ(ts::read_file(dir.path() / "s" / "talker_01.wav"), "stem");
        EXPECT_EQ(ts::list_dir(dir.path() / "s"), std::vector<std::string>{"talker_01.wav"});
    }
}

// A symbolic link is followed: the file it leads to is replaced, never the
// link (as /dev/stdout is one while standard output goes to a file).
TEST(Targets, AnOutputThroughALinkReplacesTheFileItLeadsTo) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    fs::create_directory(dir.path() / "real");
    for (const char* name : {"out.wav", "e.csv"}) {
        ts::write_file(dir.path() / "real" / name, "earlier");
        fs::create_symlink(fs::path("real") / name, dir.path() / (std::string("link-") + name));
    }
    expect_success(
        cli(dir.path(), with({"-o", "link-out.wav", "--edit-list", "link-e.csv", "talk.wav"})));
    for (const char* name : {"out.wav", "e.csv"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(fs::is_symlink(dir.path() / (std::string("link-") + name)));
        EXPECT_NE(ts::read_file(dir.path() / "real" / name), "earlier");
    }
    EXPECT_EQ(ts::list_dir(dir.path() / "real"), (std::vector<std::string>{"e.csv", "out.wav"}));
}

// Two names of a file that does not exist yet are still one file.
TEST(Targets, TheEditListNeverGoesOntoTheOutputByAnyName) {
    ts::ScratchFolder dir;
    const std::string input = talk();
    ts::write_file(dir.path() / "talk.wav", input);
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink("sub", dir.path() / "sub-link");
    const std::string whole = (dir.path() / "e.wav").string();
    const std::pair<std::string, std::string> cases[] = {
        {"e.wav", "./e.wav"},
        {"sub/../e.wav", "e.wav"},
        {"e.wav", whole},
        {"sub//e.wav", "sub-link/e.wav"},
    };
    const std::vector<std::string> before = ts::list_dir(dir.path());
    for (const auto& [output, edit_list] : cases) {
        SCOPED_TRACE(output + " and " + edit_list);
        expect_refused(
            dir.path(), cli(dir.path(), with({"-o", output, "--edit-list", edit_list, "talk.wav"})),
            "the edit list " + edit_list + " would write over the output", before, input);
        EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
    }
}

// Two runs onto the same output and edit list at once leave the two files
// of one of them, never the WAV of one beside the edit list of the other.
TEST(Targets, RunsAtOnceLeaveTheFilesOfOneRun) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    const auto args = [](const char* seed) {
        return std::vector<std::string>{"-q", "--seed",  seed,          "-l",    "1",
                                        "-o", "out.wav", "--edit-list", "e.csv", "talk.wav"};
    };
    std::map<std::string, std::string> wav_of; // by the edit list's seed line
    for (const char* seed : {"1", "2"}) {
        expect_success(cli(dir.path(), args(seed)));
        wav_of["seed " + std::string(seed)] = ts::read_file(dir.path() / "out.wav");
    }
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        auto one = std::async(std::launch::async, [&] { return cli(dir.path(), args("1")); });
        auto two = std::async(std::launch::async, [&] { return cli(dir.path(), args("2")); });
        expect_success(one.get());
        expect_success(two.get());
        const EditList list = read_edit_list(dir.path() / "e.csv");
        ASSERT_GE(list.comments.size(), 2u);
        ASSERT_EQ(wav_of.count(list.comments[1]), 1u) << list.comments[1];
        EXPECT_TRUE(ts::read_file(dir.path() / "out.wav") == wav_of[list.comments[1]]);
    }
}

} // namespace
} // namespace e2e
