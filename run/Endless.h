#pragma once

/// An output without end (`--length inf`): the talkers' plans drawn piece
/// by piece as the stream goes, each block rendered from the few pieces
/// around it, so that memory stays constant however long it runs, and
/// every frame is the one a finite output of the same draws holds there.

#include "run/Material.h"
#include "run/Mix.h"
#include "scramble/Plan.h"
#include "scramble/Render.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace gorblet::run {

using namespace gorblet::scramble;

/// One talker's output without end, rendered in output order. Its pieces
/// come from a PlanSource; a block is rendered by a TalkerStream over the
/// pieces that reach into it, the one before them (whose tail crossfades
/// into the first) and enough after them for their tails, so that its
/// joins, and the fade in at the very start, are the finite stream's.
class EndlessTalker {
public:
    EndlessTalker(const PauseFree& material, FrameSource& source, PlanSource plan, int fade_frames);

    /// Adds the output frames from `first` on, `count` of them, to `mix`
    /// (interleaved stereo) through `gains`, or with `mean` to a mix of one
    /// channel as Mix makes it, reading through `reads` (or `float_reads`
    /// for an input held in float). Calls go forward: `first` never goes
    /// back.
    void add_to(std::int64_t first, std::size_t count, float* mix, const ChannelGains& gains,
                std::vector<std::int16_t>& reads, std::vector<float>& float_reads,
                bool mean = false);

private:
    const PauseFree& material;
    FrameSource& source;
    PlanSource plan;
    std::int64_t fade;
    std::deque<Piece> pieces;
    std::int64_t front_start = 0; // the output frame where pieces.front() starts
    std::int64_t end = 0;         // and where pieces.back() ends
    Plan window;                  // the pieces held, for the stream of a block
};

/// The talkers of `talkers` (their inputs, places and gains, their plans
/// left empty) mixed without end, talker k drawing from talker_draw(request.seed, k).
/// One per thread.
class EndlessMix {
public:
    /// With `mean`, in one channel as Mix makes it.
    EndlessMix(const Request& request, const Material& material, const std::vector<Talker>& talkers,
               bool mean);

    /// Output frames from `first` on, `count` of them, into `out`
    /// (interleaved stereo, or one channel); calls go forward.
    void render(std::int64_t first, std::size_t count, float* out);

private:
    bool mean;
    std::vector<EndlessTalker> streams;
    std::vector<ChannelGains> gains;
    std::vector<std::int16_t> reads;
    std::vector<float> float_reads;
};

/// The frames of the first stretch of an output without end that its level
/// is measured over (when it is brought to one): a minute, so that the
/// stream starts within moments and the level of babble, which changes
/// little, is found to a fraction of a dB.
inline constexpr double endless_measure_seconds = 60;

/// Runs `request` (standard output, `length_seconds` +infinity, no loop, no
/// edit list, no report; std::invalid_argument otherwise) over `material` until the
/// reader of standard output closes it; that ends the run as a success.
Result run_endless(const Request& request, const Material& material, Observer& observer);

} // namespace gorblet::run
