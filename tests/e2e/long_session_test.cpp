// A session whose four samples do not fit in the memory the process may
// have: it makes the same file with the streaming engine, with the same
// transcript and dots as a session that had the room.

#include "process.h"
#include "support/files.h"
#include "support/signals.h"
#include "support/transcript.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace e2e {
namespace {

using namespace testsupport;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

TEST(LongSession, StreamsWhereTheSamplesDoNotFitAndMakesTheSameFile) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    // Two minutes in, five minutes out: the result alone takes 106 MB as
    // samples and 53 MB more as the WAV file's bytes, more than the whole
    // address space the limited run gets.
    constexpr std::uint64_t limit = std::uint64_t{112} << 20;
    const Bytes input = canonical(pcm16(speech_like(120, 5)));
    const std::string answers = "talk\n300\n8\n";

    for (int attempt = 1;; ++attempt) {
        ScratchFolder roomy;
        ScratchFolder tight;
        write_bytes(roomy.path() / "talk.wav", input);
        write_bytes(tight.path() / "talk.wav", input);
        // Started together, so both seed their draws from the same second
        // of the clock (nearly always: a second boundary between them only
        // brings another attempt).
        auto unconstrained =
            std::async(std::launch::async, [&] { return run_gorblet(roomy.path(), answers); });
        RunOptions limited;
        limited.address_space_limit_bytes = limit;
        const RunResult constrained = run_gorblet(tight.path(), answers, limited);
        const RunResult reference = unconstrained.get();

        ASSERT_TRUE(reference.exited && reference.exit_status == 0) << reference.err;
        ASSERT_TRUE(constrained.exited && constrained.exit_status == 0) << constrained.err;
        const Bytes streamed = read_bytes(tight.path() / "talk_out.wav");
        const Bytes reference_out = read_bytes(roomy.path() / "talk_out.wav");
        if (streamed != reference_out && attempt < 3)
            continue;
        EXPECT_EQ(streamed.size(), reference_out.size());
        EXPECT_TRUE(streamed == reference_out) << "the outputs differ";
        EXPECT_EQ(constrained.out, reference.out);
        EXPECT_EQ(constrained.err, reference.err);
        EXPECT_EQ(without_dots(constrained.out).text, dialogue(1) + scrambled("talk"));
        // 5 minutes of pieces of 4.5 chunks on average: dots are due.
        EXPECT_GT(without_dots(constrained.out).dots, 20u);
        EXPECT_EQ(list_dir(tight.path()), (std::vector<std::string>{"talk.wav", "talk_out.wav"}));
        return;
    }
}

#ifdef __linux__
/// A folder made immutable, which not even root may write in, for as long
/// as the object lives.
class ImmutableFolder {
public:
    explicit ImmutableFolder(const std::filesystem::path& folder)
        : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {
        int flags = 0;
        if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            set_ = ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~ImmutableFolder() {
        int flags = 0;
        if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_IMMUTABLE_FL;
            ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    ImmutableFolder(const ImmutableFolder&) = delete;
    ImmutableFolder& operator=(const ImmutableFolder&) = delete;
    bool set() const { return set_; }

private:
    int fd_;
    bool set_ = false;
};

// A folder that the permission check lets through and that still refuses
// the file: both engines stop as the final sample begins, before any piece
// of it is made, with the same lines.
TEST(LongSession, BothEnginesStopAlikeWhereTheOutputCannotBeWritten) {
    if (sanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    const Bytes input = canonical(pcm16(speech_like(120, 5)));
    RunResult runs[2];
    for (const bool streamed : {false, true}) {
        ScratchFolder scratch;
        write_bytes(scratch.path() / "talk.wav", input);
        const ImmutableFolder locked(scratch.path());
        if (!locked.set())
            GTEST_SKIP() << "no folder can be made immutable here";
        RunOptions options;
        if (streamed)
            options.address_space_limit_bytes = std::uint64_t{112} << 20;
        runs[streamed] = run_gorblet(scratch.path(), "talk\n300\n8\n", options);
        const RunResult& r = runs[streamed];
        EXPECT_EQ(r.exit_status, 1) << r.err;
        EXPECT_EQ(r.out,
                  dialogue(1) + file_names("talk") + pauses_done + building + "\n" + key_wait);
        EXPECT_TRUE(r.err.starts_with("gorblet: cannot write talk_out.wav: ")) << r.err;
        EXPECT_EQ(list_dir(scratch.path()), (std::vector<std::string>{"talk.wav"}));
    }
    EXPECT_EQ(runs[0].err, runs[1].err);
}
#endif

} // namespace
} // namespace e2e
