/*
 * Turns a talker's index into a direction in degrees, and a direction into one gain per Ambisonics
 * channel, by plain calculation without shared state.
 */
#include "spatial/Ambisonics.h"

#include <cassert>
#include <cmath>
#include <numbers>

namespace gorblet::spatial {

// A gain's position in the vector is its channel number, so the order of the pushes matters.
// Azimuth 90, elevation 0 at order 1 gives 1, 1, 0 and, but for rounding, 0.
std::vector<double> ambisonic_gains(const Direction& d, int order) {
    assert(order >= 1 && order <= 3);
    const double az = d.azimuth_deg * std::numbers::pi / 180;
    const double el = d.elevation_deg * std::numbers::pi / 180;
    const double se = std::sin(el), ce = std::cos(el);
    std::vector<double> g{1, std::sin(az) * ce, se, std::cos(az) * ce};
    if (order >= 2) {
        const double r3 = std::sqrt(3.0) / 2;
        g.push_back(r3 * std::sin(2 * az) * ce * ce);
        g.push_back(r3 * std::sin(az) * 2 * se * ce);
        g.push_back((3 * se * se - 1) / 2);
        g.push_back(r3 * std::cos(az) * 2 * se * ce);
        g.push_back(r3 * std::cos(2 * az) * ce * ce);
    }
    // Order 3 has run the block above too: these seven gains follow nine.
    if (order >= 3) {
        const double a = std::sqrt(5.0 / 8), b = std::sqrt(15.0) / 2, c = std::sqrt(3.0 / 8);
        g.push_back(a * std::sin(3 * az) * ce * ce * ce);
        g.push_back(b * std::sin(2 * az) * se * ce * ce);
        g.push_back(c * std::sin(az) * ce * (5 * se * se - 1));
        g.push_back(se * (5 * se * se - 3) / 2);
        g.push_back(c * std::cos(az) * ce * (5 * se * se - 1));
        g.push_back(b * std::cos(2 * az) * se * ce * ce);
        g.push_back(a * std::cos(3 * az) * ce * ce * ce);
    }
    return g;
}

// The lists wrap separately: two azimuths and three elevations give six pairings before one
// repeats.
Direction talker_direction(std::size_t k, std::size_t count, const std::vector<double>& azimuths,
                           const std::vector<double>& elevations) {
    Direction d;
    // Without azimuths, four talkers stand at 45, 135, 225 and 315. The empty test also keeps the
    // modulo from dividing by zero.
    d.azimuth_deg = azimuths.empty()
                        ? (static_cast<double>(k) + 0.5) * 360.0 / static_cast<double>(count)
                        : azimuths[k % azimuths.size()];
    if (!elevations.empty())
        d.elevation_deg = elevations[k % elevations.size()];
    return d;
}

} // namespace gorblet::spatial
