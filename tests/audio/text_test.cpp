/*
 * Pins has_extension as a match of the path's last characters, dot included and case ignored:
 * ".flac" alone matches, "flac" and "out_flac" do not, nor does "out.flac.wav".
 */
#include "audio/text.h"

#include <gtest/gtest.h>

using namespace gorblet::audio;

namespace {

TEST(HasExtension, MatchesTheEndInAnyCaseAndNothingShorter) {
    const struct {
        const char* path;
        bool flac;
    } cases[] = {
        {"out.flac", true},  {"OUT.FLAC", true}, {"dir.flac/out.Flac", true},
        {".flac", true},     {"flac", false},    {"out.flac.wav", false},
        {"out_flac", false}, {"", false},        {"a.fla", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_extension(c.path, ".flac"), c.flac) << c.path;
}

} // namespace
