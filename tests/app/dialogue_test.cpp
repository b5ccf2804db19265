/*
 * Tests the typed dialogue that fills the process-wide settings, and the helpers that read a
 * number, probe a descriptor and check a length or a file name. The Dialogue fixture clears the
 * settings, and its run() feeds text to init_stuff and returns what was printed; the answer and
 * end-of-input tests build on it. The other suites call their helper directly. Tables of cases
 * become parameterised tests, whose names are made from the case so that a failure tells which one
 * it was. The descriptor tests need POSIX calls and are left out on Windows.
 */
#include "app/settings.h"

#include "support/cases.h"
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
        // Zero lies outside the accepted range, so the question is asked at least once.
        intelligibility = 0;
    }

    // Plays one whole dialogue and returns everything it printed. The answers are left in the
    // global settings for the test to read, and an exception from init_stuff passes through to the
    // caller.
    std::string run(const std::string& typed) {
        std::istringstream in(typed);
        std::ostringstream out;
        init_stuff(in, out);
        return out.str();
    }
};

// What is typed and the settings it should leave. intelligibility_prompts counts each time that
// question is shown, the one finally answered included.
struct DialogueCase {
    const char* name;
    const char* typed;
    const char* filename;
    int length;
    int intelligibility;
    int intelligibility_prompts;
};

class DialogueAnswers : public Dialogue, public ::testing::WithParamInterface<DialogueCase> {};

TEST_P(DialogueAnswers, FillTheSettingsFromOneWordPerAnswer) {
    const DialogueCase& c = GetParam();
    // The whole output is compared, so a prompt too many or too few fails even when the settings
    // come out right.
    EXPECT_EQ(run(c.typed), testsupport::prompts(c.intelligibility_prompts) +
                                testsupport::file_names(c.filename));
    EXPECT_EQ(filename, c.filename);
    EXPECT_EQ(filename_in_wav, filename + ".wav");
    EXPECT_EQ(filename_out_wav, filename + "_out.wav");
    EXPECT_EQ(length_in_seconds, c.length);
    EXPECT_EQ(intelligibility, c.intelligibility);
}

// Answers are words, wherever the line ends fall. In "my talk" and then 7, "my" is the name,
// "talk" is read as length 0 and 7 is the intelligibility. In the case that asks again, 4, 13 and
// "seven" (read as 0) are refused before 7 is taken, which makes four prompts. The cases with 5
// and 12 show that both ends of the range are accepted.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, DialogueAnswers,
    ::testing::Values(
        DialogueCase{"plain", "talk\n30\n8\n", "talk", 30, 8, 1},
        DialogueCase{"second word answers the next prompt", "my talk\n7\n", "my", 0, 7, 1},
        DialogueCase{"out of range and non-numeric answers ask again", "talk 10\n4\n13\nseven\n7\n",
                     "talk", 10, 7, 4},
        DialogueCase{"a fraction is cut at the point", "talk 2.5 12", "talk", 2, 12, 1},
        DialogueCase{"a negative length is kept", "talk -3 5", "talk", -3, 5, 1},
        DialogueCase{"a huge length saturates", "talk 99999999999999 5", "talk", INT_MAX, 5, 1},
        DialogueCase{"digits then letters", "talk 12abc 6x", "talk", 12, 6, 1}),
    testsupport::ByName{});

TEST_F(Dialogue, LongNamesAreKeptWhole) {
    // Longer than the 255 bytes many file systems allow for a name: the dialogue must neither cut
    // nor refuse it.
    const std::string name(300, 'n');
    run(name + " 1 5");
    EXPECT_EQ(filename_in_wav, name + ".wav");
    EXPECT_EQ(filename_out_wav, name + "_out.wav");
}

// Each parameter is input that runs out before the dialogue is complete.
class EndOfInput : public Dialogue, public ::testing::WithParamInterface<const char*> {};

TEST_P(EndOfInput, StopsTheDialogue) {
    EXPECT_THAT([&] { run(GetParam()); },
                ::testing::ThrowsMessage<DialogueError>(HasSubstr("standard input ended")));
}

// The input ends before each of the three questions in turn. In the last case 4, 13 and 99 are all
// out of range, so the repeated question must stop at the end of input instead of asking for ever.
INSTANTIATE_TEST_SUITE_P(Dialogue, EndOfInput,
                         ::testing::Values("", "talk", "talk 10", "talk 10 4 13 99"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             // GoogleTest does not accept an empty test name, which the empty
                             // input would give.
                             const std::string name = testsupport::case_name(p.param);
                             return name.empty() ? std::string("nothing") : name;
                         });

// A stream turns an exception from its buffer into badbit, the same as an
// I/O error: that must not be reported as the end of the input.
TEST_F(Dialogue, AReadErrorIsNotTakenForTheEndOfInput) {
    struct FailingBuffer : std::streambuf {
        int_type underflow() override { throw std::bad_alloc(); }
    } buffer;
    std::istream in(&buffer);
    std::ostringstream out;
    // The very first read fails, so the message must name the file name, the first thing asked
    // for.
    EXPECT_THAT([&] { init_stuff(in, out); },
                ::testing::ThrowsMessage<DialogueError>(
                    HasSubstr("cannot read the file name from standard input")));
}

#ifndef _WIN32
// std::cin takes a standard input that cannot be read at all (a folder,
// descriptor 0 closed) for one that ended, which the dialogue then reported
// as such.
struct Descriptor {
    const char* name;
    // Run inside the test and not while the parameters are built, because a descriptor's state
    // could change in between, such as a closed number being given out again.
    std::function<int()> make; ///< a descriptor in the state to test
    int error;
};

class InputError : public ::testing::TestWithParam<Descriptor> {};

TEST_P(InputError, TellsAnUnreadableDescriptorFromTheEndOfInput) {
    const int fd = GetParam().make();
    // A maker returns -1 when it could not set up its descriptor. The test then stops here instead
    // of probing an invalid number.
    ASSERT_GE(fd, 0);
    const int error = input_error(fd);
    EXPECT_EQ(error, GetParam().error) << std::strerror(error);
    // Asks whether the descriptor is still open, so that the closed one is not closed a second
    // time.
    if (fcntl(fd, F_GETFD) != -1)
        close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, InputError,
    ::testing::Values(Descriptor{"a folder",
                                 [] {
                                     const std::string folder =
                                         std::filesystem::temp_directory_path().string();
                                     // A folder can be opened for reading, but read() on it fails
                                     // with EISDIR.
                                     return open(folder.c_str(), O_RDONLY | O_CLOEXEC);
                                 },
                                 EISDIR},
                      Descriptor{"closed",
                                 [] {
                                     const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
                                     // The number is free from here on, so nothing may open a
                                     // descriptor before input_error looks at it, or the number
                                     // could be valid again.
                                     close(fd);
                                     return fd;
                                 },
                                 EBADF},
                      Descriptor{"open for writing only",
                                 [] { return open("/dev/null", O_WRONLY | O_CLOEXEC); }, EBADF},
                      Descriptor{"a file at its end",
                                 [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, 0},
                      Descriptor{"a pipe whose writer is gone",
                                 [] {
                                     int fds[2];
                                     if (pipe2(fds, O_CLOEXEC) != 0)
                                         return -1;
                                     // With no writer left, reading the empty pipe gives the end
                                     // of file at once instead of blocking, and that is no error.
                                     close(fds[1]);
                                     return fds[0];
                                 },
                                 0}),
    testsupport::ByName{});
#endif

struct Answer {
    const char* word;
    int value;
};

class AnswerToInt : public ::testing::TestWithParam<Answer> {};

// As with atoi, leading blanks are skipped, a sign is taken, reading stops at the first character
// that is no digit, and a word without digits gives 0. Out of range, where atoi's result is
// undefined, the nearest int is expected.
TEST_P(AnswerToInt, ReadsLikeAtoiButSaturates) {
    EXPECT_EQ(answer_to_int(GetParam().word), GetParam().value);
}

// Each limit of a 32-bit int is tested with its own value and with the one just beyond, which must
// give the same result.
INSTANTIATE_TEST_SUITE_P(Words, AnswerToInt,
                         ::testing::Values(Answer{"42", 42}, Answer{"-3", -3}, Answer{"+8", 8},
                                           Answer{"2.5", 2}, Answer{"ten", 0}, Answer{"", 0},
                                           Answer{"-", 0}, Answer{"  17", 17}, Answer{"007", 7},
                                           Answer{"2147483647", INT_MAX},
                                           Answer{"2147483648", INT_MAX},
                                           Answer{"-2147483648", INT_MIN},
                                           Answer{"-2147483649", INT_MIN},
                                           Answer{"123456789012345678901234567890", INT_MAX}),
                         [](const ::testing::TestParamInfo<Answer>& p) {
                             // Signs and blanks matter here: spelt out, so that no
                             // two words make one name.
                             std::string name;
                             // GoogleTest names should hold only letters, digits and underscores:
                             // "-3" becomes minus_3, "2.5" becomes 2_point_5 and "  17" becomes
                             // blank_blank_17, apart from a plain 17.
                             for (const char c : std::string(p.param.word))
                                 name += c == '-'   ? std::string("minus_")
                                         : c == '+' ? std::string("plus_")
                                         : c == ' ' ? std::string("blank_")
                                         : c == '.' ? std::string("_point_")
                                                    : std::string(1, c);
                             return name.empty() ? std::string("empty") : name;
                         });

TEST(CheckLength, RefusesMoreThanAWavFileHolds) {
    EXPECT_NO_THROW(check_length(max_length_in_seconds));
    // Only the upper bound is checked here: a negative length passes, as it does in the dialogue.
    EXPECT_NO_THROW(check_length(-5));
    // One second past the limit is the smallest length refused, and the message must tell the user
    // the limit.
    EXPECT_THAT([] { check_length(max_length_in_seconds + 1); },
                ::testing::ThrowsMessage<SettingsError>(HasSubstr("12174 seconds")));
}

struct FileName {
    const char* name;
    std::string filename;
    // The name as the message shows it, in quotes and with control bytes written as \x and two hex
    // digits.
    const char* shown; ///< nullptr: accepted
};

class CheckFilename : public ::testing::TestWithParam<FileName> {};

// A NUL cuts a name short at the system call: "talk.wav" NUL "x" read
// talk.wav and then wrote the output over it.
TEST_P(CheckFilename, RefusesControlCharactersAndShowsThemEscaped) {
    const FileName& c = GetParam();
    if (c.shown == nullptr) {
        EXPECT_NO_THROW(check_filename(c.filename));
        return;
    }
    // A plain string as the matcher means equality, so the whole message has to agree.
    EXPECT_THAT([&] { check_filename(c.filename); },
                ::testing::ThrowsMessage<SettingsError>(std::string("the file name ") + c.shown +
                                                        " holds a control character"));
}

using namespace std::string_literals;

// The names with a NUL need the s suffix: made from a plain literal, the string would end at the
// NUL and the case would test a harmless name. The UTF-8 case has bytes above 0x7F, which are
// negative where char is signed and must still not count as control characters.
INSTANTIATE_TEST_SUITE_P(
    Names, CheckFilename,
    ::testing::Values(FileName{"plain", "talk", nullptr},
                      FileName{"blanks, punctuation, a tilde", "my talk (2)~", nullptr},
                      FileName{"UTF-8", "T\xC3\xA4nk", nullptr},
                      FileName{"NUL inside", "talk.wav\0x"s, "\"talk.wav\\x00x\""},
                      FileName{"NUL first", "\0talk"s, "\"\\x00talk\""},
                      FileName{"escape sequence", "\x1B[2Jtalk", "\"\\x1B[2Jtalk\""},
                      FileName{"unit separator, the highest control byte", "ta\x1Flk",
                               "\"ta\\x1Flk\""},
                      FileName{"DEL", "talk\x7F", "\"talk\\x7F\""},
                      FileName{"a name made only of controls", "\x01\x02", "\"\\x01\\x02\""}),
    testsupport::ByName{});

} // namespace
