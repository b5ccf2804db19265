// save(): a temporary file in the target's folder renamed over the target,
// so a failure never leaves a partial file or harms an earlier one.

#include "wav/WavFileForIO.h"

#include "support/signals.h"
#include "support/wav_bytes.h"
#include "wav_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace gorblet::wav;

using namespace testsupport;
using namespace wavtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

namespace {

class SaveWav : public ScratchDir {
protected:
    WavFileForIO output(const std::string& path, int frames) {
        const auto n = static_cast<std::size_t>(frames);
        WavFileForIO out;
        out.setPath(path);
        out.import_sample(sample_of(std::vector<int>(n, 100), std::vector<int>(n, -100)));
        return out;
    }
};

TEST_F(SaveWav, LeavesOnlyTheTargetWithTheUsualPermissions) {
    const std::string target = dir / "talk_out.wav";
    const Bytes earlier = canonical(repeat(8, 1));
    put("talk_out.wav", earlier);
    output(target, 10).save();
    EXPECT_THAT(entries(), ElementsAre("talk_out.wav"));
    EXPECT_EQ(read_bytes(target).size(), 44u + 40u);

    // Windows keeps no such permission bits.
#ifndef _WIN32
    const mode_t mask = umask(0);
    umask(mask);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
#endif
}

TEST_F(SaveWav, ReportsWhyItCouldNotWriteAndKeepsWhatWasThere) {
    std::filesystem::create_directory(dir / "a_folder.wav");
    struct Case {
        const char* name;
        std::string target;
        std::string reason;
    };
    // The same words on every system.
    const std::string no_folder = "No such file or directory";
    const std::string folder_at_target = "Is a directory";
    const Case cases[] = {
        {"folder missing", (dir.path() / "missing" / "out.wav").string(), no_folder},
        {"folder at the target", dir / "a_folder.wav", folder_at_target},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = output(c.target, 10);
        EXPECT_THAT([&] { out.save(); }, ThrowsMessage<FileError>(HasSubstr(
                                             "cannot write " + c.target + ": " + c.reason)));
        EXPECT_THAT(entries(), ElementsAre("a_folder.wav"));
    }
}

// Only audio that is already canonical goes out as read; anything else
// must be decoded and imported first, or its bytes would be mislabelled.
TEST_F(SaveWav, WritesReadAudioOnlyWhenItIsCanonical) {
    const Bytes audio = repeat(16, 1);
    const struct {
        const char* name;
        Bytes file;
        bool writable;
    } cases[] = {
        {"canonical", canonical(audio), true},
        {"mono", fmt_and_data(fmt_body(1, 1, 44100, 16), audio), false},
#ifdef GORBLET_HAVE_SOXR
        // Without libsoxr such a file is refused when read.
        {"48 kHz", fmt_and_data(fmt_body(1, 2, 48000, 16), audio), false},
#endif
        {"24-bit", fmt_and_data(fmt_body(1, 2, 44100, 24), repeat(24, 1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavFileForIO file(put("in.wav", c.file));
        const std::string target = dir / "out.wav";
        file.setPath(target);
        if (c.writable) {
            file.save();
            EXPECT_EQ(read_bytes(target), c.file);
            std::filesystem::remove(target);
        } else {
            EXPECT_THAT([&] { file.save(); },
                        ThrowsMessage<WavError>("cannot write " + target +
                                                ": its audio is not 16-bit stereo at 44100 Hz "
                                                "(import a sample first)"));
        }
        EXPECT_THAT(entries(), ElementsAre("in.wav"));
    }
}

#ifndef _WIN32
// A write that fails half way, as on a full disk: the file size limit makes
// write() fail with EFBIG once the temporary file reaches it. Run in a child
// so the limit does not reach the rest of the tests. POSIX only, as fork and
// file size limits are.
TEST_F(SaveWav, AFailedWriteRemovesTheTemporaryAndKeepsTheEarlierFile) {
    const std::string target = dir / "talk_out.wav";
    const Bytes earlier = canonical(repeat(400, 7));
    put("talk_out.wav", earlier);
    auto out = output(target, 100000);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            out.save();
        } catch (const FileError& e) {
            const std::string message = e.what();
            _exit(message == "cannot write " + target + ": File too large" ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: save succeeded, 2: wrong message";
    EXPECT_EQ(read_bytes(target), earlier);
    EXPECT_THAT(entries(), ElementsAre("talk_out.wav"));
}
#endif

} // namespace
