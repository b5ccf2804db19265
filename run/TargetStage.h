#pragma once

// The target stage of a run under a target (--onto): the target added to
// the babble block by block at its place, the passes that measure the two
// apart and together, and the one that also writes each to its own file.
// Internal to run/ (run/Onto.cpp).

#include "run/ActiveLevel.h"
#include "run/Blocks.h"
#include "run/Loudness.h"
#include "run/Output.h"
#include "run/PeakEnvelope.h"
#include "run/Room.h"
#include "run/RunInternal.h"
#include "run/Scene.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gorblet::run {

struct Sums {
    /// Squares of the target's values over its sound and the frames they
    /// fill, and the same of the babble's over the target's span.
    double target_sound = 0;
    std::uint64_t sound_frames = 0;
    double babble_span = 0;
    std::uint64_t span_frames = 0;
    /// Squares of the target's values over all its span.
    double target_span = 0;
    /// Over the whole output, for the mixture's RMS at any babble gain.
    double target_squares = 0;
    double products = 0;
    double babble_squares = 0;
    /// The mixture's peak at any babble gain.
    PeakEnvelope peaks;
    /// The mixture, in the passes that make it.
    Measure mixture;

    void add(const Sums& o) {
        target_sound += o.target_sound;
        sound_frames += o.sound_frames;
        babble_span += o.babble_span;
        span_frames += o.span_frames;
        target_span += o.target_span;
        target_squares += o.target_squares;
        products += o.products;
        babble_squares += o.babble_squares;
        peaks.add(o.peaks);
        mixture.add(o.mixture);
    }
    double target_power() const {
        return target_sound / static_cast<double>(std::max<std::uint64_t>(sound_frames, 1));
    }
    double babble_power() const {
        return babble_span / static_cast<double>(std::max<std::uint64_t>(span_frames, 1));
    }
    double target_whole_power() const {
        return target_span / static_cast<double>(std::max<std::uint64_t>(span_frames, 1));
    }
};

/// The target added to the babble block by block at its place; in a
/// write pass, the babble and the target also go to their own files.
class TargetStage : public BlockStage {
public:
    enum class Pass {
        /// The babble and the target measured apart; the block stays the
        /// babble's.
        parts,
        /// The mixture made and measured.
        mixture,
        /// The mixture made and its parts written, and measured for the SNR
        /// the output holds.
        write,
    };

    /// The target from frame `lead_in` on, in the output's channels: as it
    /// is in stereo, its mean in mono, or its mean alone on the channels
    /// `on` names (from 0) when it names any.
    /// In a scene, `placement` places its mean instead.
    TargetStage(const Material& target, unsigned output_channels, std::int64_t lead_in,
                std::vector<std::size_t> on, TargetPlacement placement = {})
        : source(target.frames(0)), sound(target.pause_free(0)), channels(output_channels),
          start(lead_in), frames(target.input_frames(0)), own_channels(std::move(on)),
          scene(std::move(placement)) {}

    void prepare(std::size_t slot_count, std::size_t block_frames) override {
        slots.resize(slot_count);
        for (Slot& slot : slots) {
            slot.read.resize(2 * block_frames);
            slot.target.resize(channels * block_frames);
            slot.noise.resize(channels * block_frames);
        }
    }

    /// Starts a pass with the babble and the target at these gains and, to
    /// write, the files of each alone (either may be missing); `meter`, when
    /// given, takes the target at its gain in order.
    void begin(Pass p, double babble_gain, double target_gain, ActiveLevelMeter* meter = nullptr,
               AudioSink* noise_out = nullptr, AudioSink* clean_out = nullptr) {
        pass = p;
        active = meter;
        babble = static_cast<float>(babble_gain);
        clean = static_cast<float>(target_gain);
        noise_sink = noise_out;
        clean_sink = clean_out;
        total = {};
    }

    /// Whether a write pass measures what it writes, for the result's SNRs:
    /// a run into memory, many times a second, tells only its samples.
    void measure_written(bool measure) { measured = measure; }

    /// Hears the target in `room` through the pass begun, which then
    /// takes its blocks in order; none leaves it dry.
    void hear_in(std::unique_ptr<Room> room) { in_room = std::move(room); }

    const Sums& sums() const { return total; }

    void mix(std::int64_t first, std::size_t count, float* values, std::size_t s) override;

    void taken(std::size_t s) override;

private:
    static void put(AudioSink& sink, const std::vector<float>& values,
                    const std::vector<std::uint8_t>& encoded, std::size_t count);

    /// Adds the target's frames `from` to `to` (its own frame numbers, in
    /// `t`) where they are sound, and the babble under all of them (`b`).
    void add_span(std::int64_t from, std::int64_t to, const float* t, const float* b,
                  Sums& sums) const;

    struct Slot {
        std::vector<float> read;   // stereo, for a mono output
        std::vector<float> mono;   // in a scene, its mean
        std::vector<float> before; // what its ears make of the frames before
        std::vector<float> target; // placed, then at its gain
        std::vector<float> noise;  // the babble at its gain
        std::vector<std::uint8_t> encoded_noise;
        std::vector<std::uint8_t> encoded_target;
        std::size_t frames = 0;
        /// Where the target's span starts in the block (a value's index),
        /// and its frames.
        std::size_t span_at = 0;
        std::size_t span_frames = 0;
        Sums sums;
    };

    /// Frames `from` on of the target, `span` of them, placed in the scene
    /// into `placed`. Each block hears the target's frames before it that
    /// its ears' filters reach, so that blocks need no order.
    void place(Slot& slot, std::int64_t from, std::size_t span, float* placed);

    FrameSource& source;
    const PauseFree& sound;
    const std::size_t channels;
    const std::int64_t start;
    const std::int64_t frames;
    const std::vector<std::size_t> own_channels;
    const TargetPlacement scene;
    std::vector<Slot> slots;
    std::unique_ptr<Room> in_room;
    Pass pass = Pass::parts;
    float babble = 1;
    float clean = 1;
    bool measured = true;
    AudioSink* noise_sink = nullptr;
    AudioSink* clean_sink = nullptr;
    ActiveLevelMeter* active = nullptr;
    Sums total;
};

} // namespace gorblet::run
