// How names are shown in messages and spelt in command lines: a control
// character or a byte outside UTF-8 must neither reach a terminal raw nor
// break a line, and a shell must read the name back as it was.

#include "app/progress.h"
#include "audio/escape.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace gorblet::app;
using namespace gorblet::audio;

namespace {

struct Shown {
    std::string text;
    std::string printable;
    std::string shell_word;
};

class Shows : public ::testing::TestWithParam<Shown> {};

TEST_P(Shows, ControlCharactersAndBytesOutsideUtf8Escaped) {
    EXPECT_EQ(printable(GetParam().text), GetParam().printable);
    EXPECT_EQ(shell_word(GetParam().text), GetParam().shell_word);
}

INSTANTIATE_TEST_SUITE_P(
    Escape, Shows,
    ::testing::ValuesIn(std::vector<Shown>{
        {"talk.wav", "talk.wav", "talk.wav"},
        {"", "", "''"},
        {"two words.wav", "two words.wav", "'two words.wav'"},
        {"it's", "it's", "'it'\\''s'"},
        {"back\\slash", "back\\slash", "'back\\slash'"},
        {"line\nbreak", "line\\nbreak", "$'line\\nbreak'"},
        {"cr\rtab\t", "cr\\rtab\\t", "$'cr\\rtab\\t'"},
        {"\x1b[31mred", "\\x1b[31mred", "$'\\x1b[31mred'"},
        {"del\x7f", "del\\x7f", "$'del\\x7f'"},
        {"it's\\\n", "it's\\\\n", "$'it\\'s\\\\\\n'"},
        // Letters of every script stay; C1 controls (9B starts an escape
        // sequence on some terminals), lone, cut, overlong and surrogate
        // bytes do not.
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
         "'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4'"},
        {"\xc2\x9b", "\\xc2\\x9b", "$'\\xc2\\x9b'"},
        {"\x9b", "\\x9b", "$'\\x9b'"},
        {"\xff.wav", "\\xff.wav", "$'\\xff.wav'"},
        {"\xe2\x82", "\\xe2\\x82", "$'\\xe2\\x82'"},
        {"\xc0\xaf", "\\xc0\\xaf", "$'\\xc0\\xaf'"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "$'\\xed\\xa0\\x80'"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "$'\\xf4\\x90\\x80\\x80'"},
    }));

TEST(Escape, ANulInsideANameIsShownEscaped) {
    EXPECT_EQ(printable(std::string("nul\0x", 5)), "nul\\x00x");
}

// A name in the report is valid JSON whatever its bytes: UTF-8 as it is,
// controls escaped, a byte outside UTF-8 as the Latin-1 letter it would be.
class JsonStrings : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(JsonStrings, HoldAnyName) {
    EXPECT_EQ(json_string(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Escape, JsonStrings,
                         ::testing::ValuesIn(std::vector<std::pair<std::string, std::string>>{
                             {"talk.wav", "\"talk.wav\""},
                             {"", "\"\""},
                             {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
                             {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
                             {std::string("nul\0\x1b\x7f", 6), "\"nul\\u0000\\u001b\\u007f\""},
                             {"caf\xc3\xa9 \xf0\x9f\x8e\xa4", "\"caf\xc3\xa9 \xf0\x9f\x8e\xa4\""},
                             {"\xc2\x9b", "\"\\u009b\""},
                             {"\xe9t\xe9.wav", "\"\\u00e9t\\u00e9.wav\""},
                             {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
                         }));

// A warning names the file it read past, as libsndfile or the reader saw it.
TEST(Escape, WarningsShowNamesEscaped) {
    std::ostringstream err;
    ProgressObserver observer(err, false);
    observer.warning("\x1b]0;title\x07.wav: a second fmt chunk");
    EXPECT_EQ(err.str(), "gorblet: warning: \\x1b]0;title\\x07.wav: a second fmt chunk\n");
}

} // namespace
