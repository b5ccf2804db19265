/*
 * Gives each talker, and the target, a direction and then what the layout needs to sound from
 * there. For Ambisonics that is a set of channel gains computed from the direction and the order;
 * for binaural it is a pair of ear filters taken from an HRTF set, which ears_of() loads for both
 * callers. place_in_scene() folds a talker's gain into its channel gains, so the gain has to be
 * final before the call.
 */
#include "run/Scene.h"

#include "spatial/Hrtf.h"
#ifdef GORBLET_HAVE_FFTW
#include "spatial/Convolver.h"
#endif

#include <memory>

namespace gorblet::run {

using namespace gorblet::spatial;

// Tests the same two macros as ears_of(), so it is false exactly where that function can only
// throw; the two conditions have to change together.
bool builds_binaural() {
#if defined(GORBLET_HAVE_FFTW) && defined(GORBLET_HAVE_MYSOFA)
    return true;
#else
    return false;
#endif
}

bool builds_convolution() {
#ifdef GORBLET_HAVE_FFTW
    return true;
#else
    return false;
#endif
}

std::vector<Direction> talker_directions(const StreamingOptions& options, std::size_t count) {
    const Scene& scene = options.render.scene;
    std::vector<Direction> directions;
    for (std::size_t k = 0; k < count; ++k)
        directions.push_back(talker_direction(k, count, scene.azimuths_deg, scene.elevations_deg));
    return directions;
}

namespace {

/// The ears' filters for every one of `directions`, from the scene's set.
std::vector<std::shared_ptr<const Filters>>
ears_of([[maybe_unused]] const StreamingOptions& options,
        [[maybe_unused]] const std::vector<Direction>& directions) {
#if defined(GORBLET_HAVE_FFTW) && defined(GORBLET_HAVE_MYSOFA)
    const Scene& scene = options.render.scene;
    const std::string path = scene.hrtf.empty() ? std::string(default_hrtf_path) : scene.hrtf;
    try {
        // Loaded once per call and shared by all the directions, at the output's rate.
        const HrtfSet set(path, static_cast<double>(options.format.rate_hz));
        std::vector<std::shared_ptr<const Filters>> ears;
        for (const Direction& d : directions) {
            EarFilters f = set.filters(d);
            ears.push_back(std::make_shared<const Filters>(
                std::vector<std::vector<float>>{std::move(f.left), std::move(f.right)}));
        }
        return ears;
    } catch (const SpatialError& e) {
        // Rethrown as the error type that the callers of this module are told to expect.
        throw RunError(e.what());
    }
#else
    throw RunError("this build of gorblet has no binaural layout (it was made without FFTW3 "
                   "and libmysofa)");
#endif
}

} // namespace

void place_in_scene(Scramble& s, const StreamingOptions& options) {
    if (!in_scene(options.render.layout))
        return;
    const Scene& scene = options.render.scene;
    const std::size_t count = s.talkers.size();
    const std::vector<Direction> directions = talker_directions(options, count);
    for (std::size_t k = 0; k < count; ++k) {
        Talker& t = s.talkers[k];
        // Made mono, the mean of its two channels, at its gain: its level is
        // the one it had before it was placed, as in a free field.
        const auto half = static_cast<float>(t.gain / 2);
        // With a gain of 0.8 each entry is 0.4, so a frame of 1000 and 500 becomes 600 on both
        // sides, 0.8 times their mean of 750.
        t.channels = {half, half, half, half};
        t.direction = directions[k];
    }
    if (options.render.layout == Layout::ambisonics) {
        for (Talker& t : s.talkers) {
            const std::vector<double> g = ambisonic_gains(t.direction, scene.order);
            t.encoding.assign(g.begin(), g.end());
        }
        // Leaves before ears_of(), so Ambisonics works in a build without the binaural libraries.
        return;
    }
    std::vector<Direction> all;
    for (const Talker& t : s.talkers)
        all.push_back(t.direction);
    // One entry per direction in the same order, which is what lets the loop below pair them by
    // index.
    std::vector<std::shared_ptr<const Filters>> ears = ears_of(options, all);
    for (std::size_t k = 0; k < count; ++k)
        s.talkers[k].ears = std::move(ears[k]);
}

TargetPlacement target_placement(const StreamingOptions& options) {
    TargetPlacement p;
    const Direction d{options.render.scene.target_azimuth_deg,
                      options.render.scene.target_elevation_deg};
    if (options.render.layout == Layout::ambisonics) {
        const std::vector<double> g = ambisonic_gains(d, options.render.scene.order);
        p.encoding.assign(g.begin(), g.end());
    } else if (options.render.layout == Layout::binaural) {
        // One direction in gives one entry out, so front() is valid.
        p.ears = ears_of(options, {d}).front();
    }
    return p;
}

} // namespace gorblet::run
