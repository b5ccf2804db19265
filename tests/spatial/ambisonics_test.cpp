/*
 * Checks the spatial scene's geometry in two halves: the gains that encode a direction, against a
 * power rule and hand-worked values, and the directions handed to talkers. Both work in degrees,
 * with azimuth 90 to the left.
 */
#include "spatial/Ambisonics.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace gorblet::spatial;

// SN3D makes the gains of each degree n a unit vector whatever the
// direction: the sum over m of Y_nm^2 is 1.
TEST(AmbisonicGains, EachDegreeHasUnitPowerInEveryDirection) {
    for (double az = -180; az <= 180; az += 37)
        for (double el = -90; el <= 90; el += 22.5) {
            const std::vector<double> g = ambisonic_gains({az, el}, 3);
            ASSERT_EQ(g.size(), 16u);
            for (int n = 0; n <= 3; ++n) {
                double power = 0;
                // Degree n fills the 2n + 1 places from n * n, with m = 0 in the middle: degree 2
                // is 4 to 8, so order 3 ends at 15.
                for (int m = -n; m <= n; ++m)
                    power += g[static_cast<std::size_t>(n * n + n + m)] *
                             g[static_cast<std::size_t>(n * n + n + m)];
                ASSERT_NEAR(power, 1, 1e-12) << "degree " << n << " at " << az << ", " << el;
            }
        }
}

TEST(AmbisonicGains, FirstOrderPointsWhereTheSourceIs) {
    struct Case {
        Direction d;
        std::vector<double> wyzx;
    };
    // Expected gains run W, Y, Z, X, so a source at the left (90) shows in the second place.
    const Case cases[] = {{{0, 0}, {1, 0, 0, 1}},
                          {{90, 0}, {1, 1, 0, 0}},
                          {{-90, 0}, {1, -1, 0, 0}},
                          {{180, 0}, {1, 0, 0, -1}},
                          {{0, 90}, {1, 0, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d.azimuth_deg);
        const std::vector<double> g = ambisonic_gains(c.d, 1);
        ASSERT_EQ(g.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(g[i], c.wyzx[i], 1e-12);
    }
    EXPECT_EQ(ambisonic_gains({10, 20}, 2).size(), 9u);
}

TEST(TalkerDirection, EvenlyAroundStartingHalfAStepLeftOrFromTheLists) {
    // Four talkers stand 90 degrees apart from 45, so the last is at 45 + 3 * 90 = 315.
    EXPECT_DOUBLE_EQ(talker_direction(0, 4, {}, {}).azimuth_deg, 45);
    EXPECT_DOUBLE_EQ(talker_direction(3, 4, {}, {}).azimuth_deg, 315);
    EXPECT_DOUBLE_EQ(talker_direction(0, 1, {}, {}).azimuth_deg, 180);
    // Lists wrap separately: talker 2 takes azimuth 2 % 2 = 0 and elevation 2 % 3 = 2.
    const Direction d = talker_direction(2, 8, {90, -90}, {0, 10, 20});
    EXPECT_DOUBLE_EQ(d.azimuth_deg, 90);
    EXPECT_DOUBLE_EQ(d.elevation_deg, 20);
}

} // namespace
