#pragma once

/// Where a talker stands and what that makes of it in a scene: directions
/// in degrees (azimuth 0 ahead, 90 to the left, counter-clockwise; elevation
/// 90 above), and the gains of Ambisonics in AmbiX's convention.

#include <cstddef>
#include <vector>

namespace gorblet::spatial {

struct Direction {
    double azimuth_deg = 0;
    double elevation_deg = 0;
};

/// The channels of Ambisonics of `order` (1 to 3): (order + 1)^2.
constexpr std::size_t ambisonic_channels(int order) {
    return static_cast<std::size_t>((order + 1) * (order + 1));
}

/// The gains that encode a source from `direction` at `order` (1 to 3), in
/// ACN order with SN3D normalisation: W = 1, Y = sin(az) cos(el),
/// Z = sin(el), X = cos(az) cos(el), and so on up to the order's 16th.
std::vector<double> ambisonic_gains(const Direction& direction, int order);

/// Talker k (from 0) of `count` talkers: element k mod the list's length of
/// `azimuths_deg` and `elevations_deg`; with no azimuths, the talkers evenly
/// around the listener starting ahead-left by half a step ((k + 0.5) x 360 /
/// count), with no elevations, level with the ears.
Direction talker_direction(std::size_t k, std::size_t count,
                           const std::vector<double>& azimuths_deg,
                           const std::vector<double>& elevations_deg);

} // namespace gorblet::spatial
