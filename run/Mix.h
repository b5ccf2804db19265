#pragma once

/// The talkers mixed: where each stands in the stereo field (the pan law),
/// and the mix in output coordinates, with the seam of a loop.

#include "run/Material.h"
#include "scramble/Plan.h"
#include "scramble/Render.h"
#include "spatial/Ambisonics.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gorblet::spatial {
class Filters;
} // namespace gorblet::spatial

namespace gorblet::run {

using namespace gorblet::scramble;

/// One scramble in the mix.
struct Talker {
    std::size_t input = 0;
    Plan plan;
    double gain = 1; // to the talkers' common RMS
    ChannelGains channels;
    /// Its pitch and formants.
    Voice voice;
    /// Its output channel (from 0) when each talker has one.
    std::size_t channel = 0;
    /// Where it stands in a scene, and what that makes of it there: the
    /// gains of its Ambisonics channels, or the filters of its two ears.
    spatial::Direction direction;
    std::vector<float> encoding;
    std::shared_ptr<const spatial::Filters> ears;
};

/// How talker `k` (from 0) of `count`, at `gain`, reaches the two channels
/// of the mix. A `spread` of 0 keeps its channels as they are; above 0 it
/// is made mono and placed with equal power, the talkers evenly across that
/// share of the field from left to right, the centre giving each side half
/// the mono sum's power.
ChannelGains pan(std::size_t k, int count, double gain, double spread);

/// The equal-power crossfade at a loop's seam: frames `first` on, `count`
/// of them, of the last `loop_fade` frames of the output (interleaved, of
/// `channels` channels, in `end`), fall while the same frames of the
/// material before the output's start (`start`) rise, so that the output's
/// end runs on into its start.
void cross_seam(float* end, const float* start, std::int64_t first, std::size_t count,
                std::int64_t loop_fade, std::size_t channels = 2);

/// Adds the frames of `stream` from `first` on, `count` of them, to `mix`
/// through `gains`: in stereo, or with `mean` into one channel, each frame's
/// mean of its two at the talker's share of either side. pan() places every
/// talker on both sides alike, so the mean of a stereo mix is the mix of
/// its talkers' means: a mono output is made so, with half the work. With
/// `heads`, the heads of its pieces go there (TalkerStream::add_to()).
void add_talker(TalkerStream& stream, std::int64_t first, std::size_t count, float* mix,
                const ChannelGains& gains, bool mean, float* heads = nullptr);

/// The talkers mixed, in output coordinates: the streams one after another
/// or, for a loop, shifted by the loop's fade, each talker's end crossfaded
/// with its material before the start. The talkers are added in talker
/// order, value for value as the bus sums the tracks of Tracks. One per thread: its streams keep
/// buffers. In stereo, or with `mean` in one channel, the mean of the two.
class Mix {
public:
    Mix(const std::vector<Talker>& talkers, const Material& material, int fade_frames,
        std::int64_t output_frames, std::int64_t loop_fade_frames, bool mean = false);

    TalkerStream& first() { return *streams.front(); }

    /// Output frames from `first` on, `count` of them, into `out`
    /// (interleaved stereo, or one channel).
    void render(std::int64_t from, std::size_t count, float* out);

private:
    // One buffer for every stream's reads, held apart so that a Mix may
    // move.
    std::unique_ptr<std::vector<std::int16_t>> reads =
        std::make_unique<std::vector<std::int16_t>>();
    std::unique_ptr<std::vector<float>> float_reads = std::make_unique<std::vector<float>>();
    std::vector<std::unique_ptr<TalkerStream>> streams;
    std::vector<ChannelGains> gains;
    std::int64_t length;
    std::int64_t loop_fade;
    std::size_t sides;
    // A talker's end and its start at the seam of a loop.
    std::vector<float> talker;
    std::vector<float> start;
};

/// Threads for mixing: one per talker, as many as the machine has, at
/// most eight; a single talker is no work to share.
int mixing_threads(std::size_t talkers);

/// The talkers of a scramble and the output they make.
struct Scramble {
    std::vector<Talker> talkers;
    /// The output's frames.
    std::int64_t length = 0;
    /// The frames of a loop's crossfade; 0 without a loop.
    std::int64_t loop_fade = 0;
    /// The pieces of all talkers.
    std::size_t pieces = 0;
};

/// Every talker of `request` planned over `material` at `rate_hz`: its input,
/// its plan for the length asked for (and a loop's fade more), its gain to
/// the talkers' common RMS and its place in the field. Throws RunError when
/// a talker's input has no material to cut pieces from.
Scramble plan_talkers(const Request& request, const Material& material, int rate_hz);

} // namespace gorblet::run
