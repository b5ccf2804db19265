#pragma once

/// The talkers of a scramble placed around the listener: each made mono at
/// its gain, given its direction, and, for Layout::binaural, the filters of
/// its two ears from the HRTF set, or, for Layout::ambisonics, the gains
/// of its channels. The other layouts leave the talkers as they are.

#include "run/Mix.h"

namespace gorblet::run {

/// Whether `layout` places the talkers around a listener.
constexpr bool in_scene(Layout layout) {
    return layout == Layout::binaural || layout == Layout::ambisonics;
}

/// Where each of `count` talkers stands in the scene of `options`.
std::vector<spatial::Direction> talker_directions(const StreamingOptions& options,
                                                  std::size_t count);

/// Places every talker of `scramble` as the layout and the scene of
/// `options` ask, at the output's rate. Throws RunError naming the set when
/// it cannot be read, or when the build has no convolution or no HRTF
/// reader.
void place_in_scene(Scramble& scramble, const StreamingOptions& options);

/// A target as a scene places it: the gains of its Ambisonics channels, or
/// the filters of its two ears; both empty outside a scene.
struct TargetPlacement {
    std::vector<float> encoding;
    std::shared_ptr<const spatial::Filters> ears;
    bool empty() const { return encoding.empty() && !ears; }
};

/// Where the target of `options` stands in its scene, at the output's rate.
/// Throws RunError as place_in_scene() does.
TargetPlacement target_placement(const StreamingOptions& options);

/// Whether this build makes the binaural layout, and rooms (convolution).
bool builds_binaural();
bool builds_convolution();

} // namespace gorblet::run
