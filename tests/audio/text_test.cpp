/*
 * Checks has_extension with the ending ".flac" on nine paths, one test for each.
 */
#include "audio/text.h"

#include <gtest/gtest.h>

using namespace gorblet::audio;

namespace {

struct Named {
    const char* path;
    bool flac;
};

class HasExtension : public ::testing::TestWithParam<Named> {};

TEST_P(HasExtension, MatchesTheEndInAnyCaseAndNothingShorter) {
    EXPECT_EQ(has_extension(GetParam().path, ".flac"), GetParam().flac) << GetParam().path;
}

// "flac" and the empty path are shorter than the five characters of ".flac", so the check must not
// step before their start. A path that is nothing but the ending still matches.
INSTANTIATE_TEST_SUITE_P(Paths, HasExtension,
                         ::testing::Values(Named{"out.flac", true}, Named{"OUT.FLAC", true},
                                           Named{"dir.flac/out.Flac", true}, Named{".flac", true},
                                           Named{"flac", false}, Named{"out.flac.wav", false},
                                           Named{"out_flac", false}, Named{"", false},
                                           Named{"a.fla", false}));

} // namespace
