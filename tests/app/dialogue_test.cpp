/*
 * Checks the questions a run starts with and the tests its answers go through. Typed text goes in
 * through a string stream, init_stuff() splits it into words and leaves the results in
 * process-wide settings, and the cases compare those settings and the printed prompts. Because the
 * settings outlive a call, they have to be reset before each dialogue. The remaining cases call
 * the helpers directly: telling an unreadable descriptor from an ended one, turning a word into an
 * int, and refusing lengths and file names that cannot be used.
 */
#include "app/settings.h"

#include "support/transcript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace gorblet::app;

namespace {

using ::testing::HasSubstr;

class Dialogue : public ::testing::Test {
protected:
    // The settings are process-wide and the intelligibility loop only runs
    // while the value is out of range, so every case starts from scratch.
    void SetUp() override {
        filename.clear();
        filename_in_wav.clear();
        filename_out_wav.clear();
        length_in_seconds = 0;
        intelligibility = 0;
    }

    // Plays one dialogue and returns all that it printed; the answers are read from the settings
    // afterwards. When init_stuff() throws, the printed text is lost with `out`.
    std::string run(const std::string& typed) {
        std::istringstream in(typed);
        std::ostringstream out;
        init_stuff(in, out);
        return out.str();
    }
};

// `intelligibility_prompts` is how often that question is asked: once, plus once for every answer
// refused.
struct DialogueCase {
    const char* name;
    const char* typed;
    const char* filename;
    int length;
    int intelligibility;
    int intelligibility_prompts;
};

TEST_F(Dialogue, FillsTheSettingsFromOneWordPerAnswer) {
    const DialogueCase cases[] = {
        {"plain", "talk\n30\n8\n", "talk", 30, 8, 1},
        {"second word answers the next prompt", "my talk\n7\n", "my", 0, 7, 1},
        {"out of range and non-numeric answers ask again", "talk 10\n4\n13\nseven\n7\n", "talk", 10,
         7, 4},
        {"a fraction is cut at the point", "talk 2.5 12", "talk", 2, 12, 1},
        {"a negative length is kept", "talk -3 5", "talk", -3, 5, 1},
        {"a huge length saturates", "talk 99999999999999 5", "talk", INT_MAX, 5, 1},
        {"digits then letters", "talk 12abc 6x", "talk", 12, 6, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp() once per test, not per row. Without this call the 8 left by
        // the first row would already be in range, and the second row would never be asked for its
        // intelligibility.
        SetUp();
        // In the third row 4 is too low, 13 too high and `seven` reads as 0, so 7 is the fourth
        // answer and four prompts are expected.
        EXPECT_EQ(run(c.typed), testsupport::prompts(c.intelligibility_prompts) +
                                    testsupport::file_names(c.filename));
        EXPECT_EQ(filename, c.filename);
        EXPECT_EQ(filename_in_wav, filename + ".wav");
        EXPECT_EQ(filename_out_wav, filename + "_out.wav");
        EXPECT_EQ(length_in_seconds, c.length);
        EXPECT_EQ(intelligibility, c.intelligibility);
    }
}

TEST_F(Dialogue, LongNamesAreKeptWhole) {
    const std::string name(300, 'n');
    run(name + " 1 5");
    EXPECT_EQ(filename_in_wav, name + ".wav");
    EXPECT_EQ(filename_out_wav, name + "_out.wav");
}

TEST_F(Dialogue, EndOfInputStopsTheDialogue) {
    // Each text runs out at a different question. In the last one 4, 13 and 99 are all out of
    // range, so the loop is still asking when the words end.
    const char* cases[] = {"", "talk", "talk 10", "talk 10 4 13 99"};
    for (const char* typed : cases) {
        SCOPED_TRACE(typed);
        SetUp();
        EXPECT_THAT([&] { run(typed); },
                    ::testing::ThrowsMessage<DialogueError>(HasSubstr("standard input ended")));
    }
}

// A stream turns an exception from its buffer into badbit, the same as an
// I/O error: that must not be reported as the end of the input.
TEST_F(Dialogue, AReadErrorIsNotTakenForTheEndOfInput) {
    // A new streambuf has nothing buffered, so the very first read calls underflow(); that is why
    // the failure is expected at the file name.
    struct FailingBuffer : std::streambuf {
        int_type underflow() override { throw std::bad_alloc(); }
    } buffer;
    std::istream in(&buffer);
    std::ostringstream out;
    EXPECT_THAT([&] { init_stuff(in, out); },
                ::testing::ThrowsMessage<DialogueError>(
                    HasSubstr("cannot read the file name from standard input")));
}

#ifndef _WIN32
// std::cin takes a standard input that cannot be read at all (a folder,
// descriptor 0 closed) for one that ended, which the dialogue then reported
// as such.
TEST(InputError, TellsAnUnreadableDescriptorFromTheEndOfInput) {
    const std::string folder = std::filesystem::temp_directory_path().string();
    const struct {
        const char* name;
        std::function<int()> make; ///< a descriptor in the state to test
        int error;
    } cases[] = {
        {"a folder", [&] { return open(folder.c_str(), O_RDONLY | O_CLOEXEC); }, EISDIR},
        {"closed",
         [] {
             // The number is returned after the close on purpose. It stays invalid only as long as
             // nothing else opens a descriptor, which could be given the same number.
             const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
             close(fd);
             return fd;
         },
         EBADF},
        {"open for writing only", [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }, EBADF},
        {"a file at its end", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, 0},
        {"a pipe whose writer is gone",
         [] {
             int fds[2];
             if (pipe2(fds, O_CLOEXEC) != 0)
                 return -1;
             // With the only writing end closed and nothing written, a read reports the end at
             // once instead of waiting for data.
             close(fds[1]);
             return fds[0];
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.make();
        // Catches a failed open() or pipe2(), which give -1. The closed descriptor passes, as its
        // old number is not negative.
        ASSERT_GE(fd, 0);
        // 0 means that the descriptor can be read and has merely ended; otherwise the result is an
        // errno value.
        const int error = input_error(fd);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        // F_GETFD fails on a descriptor that is not open, so the case that closed its own is not
        // closed twice.
        if (fcntl(fd, F_GETFD) != -1)
            close(fd);
    }
}
#endif

TEST(AnswerToInt, ReadsLikeAtoiButSaturates) {
    const struct {
        const char* word;
        int value;
    } cases[] = {
        {"42", 42},
        {"-3", -3},
        {"+8", 8},
        {"2.5", 2},
        {"ten", 0},
        {"", 0},
        {"-", 0},
        {"  17", 17},
        {"007", 7},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"123456789012345678901234567890", INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        // A word without digits gives 0 rather than an error, and values outside an int stop at
        // its nearest end: 2147483648 becomes INT_MAX.
        EXPECT_EQ(answer_to_int(c.word), c.value);
    }
}

TEST(CheckLength, RefusesMoreThanAWavFileHolds) {
    EXPECT_NO_THROW(check_length(max_length_in_seconds));
    // Only the upper end is limited here; a negative length passes, just as the dialogue keeps
    // one.
    EXPECT_NO_THROW(check_length(-5));
    EXPECT_THAT([] { check_length(max_length_in_seconds + 1); },
                ::testing::ThrowsMessage<SettingsError>(HasSubstr("12174 seconds")));
}

// A NUL cuts a name short at the system call: "talk.wav" NUL "x" read
// talk.wav and then wrote the output over it.
TEST(CheckFilename, RefusesControlCharactersAndShowsThemEscaped) {
    using namespace std::string_literals;
    const struct {
        const char* name;
        // A std::string, as the names with a NUL need their length kept: the `s` literals hold all
        // 10 characters of the first one, where a plain literal would stop after `talk.wav` and
        // look harmless.
        std::string filename;
        const char* shown; ///< nullptr: accepted
    } cases[] = {
        {"plain", "talk", nullptr},
        {"blanks, punctuation, a tilde", "my talk (2)~", nullptr},
        {"UTF-8", "T\xC3\xA4nk", nullptr},
        {"NUL inside", "talk.wav\0x"s, "\"talk.wav\\x00x\""},
        {"NUL first", "\0talk"s, "\"\\x00talk\""},
        {"escape sequence", "\x1B[2Jtalk", "\"\\x1B[2Jtalk\""},
        {"unit separator, the highest control byte", "ta\x1Flk", "\"ta\\x1Flk\""},
        {"DEL", "talk\x7F", "\"talk\\x7F\""},
        {"a name made only of controls", "\x01\x02", "\"\\x01\\x02\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shown == nullptr) {
            // Bytes of 0x80 and above must pass. Where char is signed they are negative, so a bare
            // comparison with 0x20 would refuse the UTF-8 name.
            EXPECT_NO_THROW(check_filename(c.filename));
            continue;
        }
        // Given a plain string, ThrowsMessage compares the whole message, so the escaped form must
        // match to the character.
        EXPECT_THAT([&] { check_filename(c.filename); },
                    ::testing::ThrowsMessage<SettingsError>(
                        std::string("the file name ") + c.shown + " holds a control character"));
    }
}

} // namespace
