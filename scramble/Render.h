#pragma once

// Renderers: a plan of pieces turned into audio, either into samples the way
// the interactive session builds its result, or streamed a block at a time
// straight from an input, with crossfades, for any length in little memory.

#include "audio/sample.h"
#include "scramble/Pauses.h"
#include "scramble/Plan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace gorblet::scramble {

using namespace gorblet::audio;

/// Renders `plan` into `final_sample` (empty at the start): every piece
/// snipped from `pause_free` into `piece` and appended, so `piece` ends
/// holding the last one. `piece_done` hears the number of pieces rendered so
/// far after each one.
void render_samples(const Plan& plan, const sample& pause_free, sample& piece, sample& final_sample,
                    const std::function<void(std::size_t)>& piece_done);

/// How a talker's two channels reach the two channels of a mix.
struct ChannelGains {
    float left_to_left = 1;
    float right_to_left = 0;
    float left_to_right = 0;
    float right_to_right = 1;
};

/// Random access to the frames of one input as interleaved 16-bit (left,
/// right) values, or, for an input kept at full resolution, as float values
/// on the 16-bit scale.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual std::int64_t frames() const = 0;
    /// Fills `out` with `count` frames from `first` on, all within the input;
    /// only where it does not hold float.
    virtual void read(std::int64_t first, std::size_t count, std::int16_t* out) = 0;
    /// Whether its values are float, finer than the 16-bit grid; readers
    /// then use read_float().
    virtual bool holds_float() const { return false; }
    /// The same frames in float; by default the 16-bit values of read().
    virtual void read_float(std::int64_t first, std::size_t count, float* out);
    /// Where it keeps its frames in memory: the values read() or
    /// read_float() would give from frame `first` on, which mixes then read
    /// in place; nullptr where they are read from a file.
    virtual const std::int16_t* held(std::int64_t first) const;
    virtual const float* held_float(std::int64_t first) const;
    /// Where it keeps in memory each frame's mean of its two channels, as
    /// `0.5f * (left + right)` of read_float()'s values: that of frame
    /// `first` on; nullptr where it does not.
    virtual const float* held_mean(std::int64_t first) const;
};

/// One stretch of the output that comes from consecutive input frames.
struct Stretch {
    std::int64_t output_start = 0;
    std::int64_t frames = 0;
    std::int64_t input_start = 0;
    bool operator==(const Stretch&) const = default;
};

/// The output of `plan` over `material` as the longest stretches of
/// consecutive input frames, in output order; they tile the output of hard
/// joins.
std::vector<Stretch> stretches_of(const Plan& plan, const PauseFree& material);

/// The gains of an equal-power crossfade, frame by frame: `rise` from
/// silence, `fall` the same read backwards.
struct FadeTables {
    std::vector<float> rise;
    std::vector<float> fall;
};

/// One talker's plan rendered a block at a time, each piece read from its
/// input through the map of the pause-free material. With a fade, each
/// piece is read that much longer (going on in the material) and overlaps
/// the start of the next with an equal-power (sine and cosine) crossfade,
/// so the output's length and every piece's start stay those of hard
/// joins; a join never fades for longer than the piece after it. The output
/// ends after `output_frames` frames (the plan's length, or less to cut it
/// short); with `fade_ends` its very start fades in and its end fades out
/// over the fade's length. Its reads for add_to() go through a buffer of its
/// own, or through `read_buffer` when one is given (`float_read_buffer` for a
/// source that holds float): streams that are mixed one after another on
/// one thread may share them.
class TalkerStream {
public:
    TalkerStream(const Plan& plan, const PauseFree& material, FrameSource& source, int fade_frames,
                 std::int64_t output_frames, bool fade_ends,
                 std::vector<std::int16_t>* read_buffer = nullptr,
                 std::vector<float>* float_read_buffer = nullptr);

    std::int64_t frames() const { return length; }

    /// Adds the output frames from `first` on, `count` of them, to `mix`
    /// (interleaved left, right), the left scaled by `gain_left` and the
    /// right by `gain_right`. Any range, in any order; frames past the end
    /// add nothing.
    void add_to(std::int64_t first, std::size_t count, float* mix, float gain_left,
                float gain_right);
    /// The same with each channel of the mix taking a share of both. With
    /// `heads`, laid out as `mix`, the head of every piece (where it fades
    /// in over the tail of the piece before) is added there instead: the
    /// talker's two values at a join are then summed on their own, as
    /// (0 + tail) + head, before any other talker's.
    void add_to(std::int64_t first, std::size_t count, float* mix, const ChannelGains& gains,
                float* heads = nullptr);
    /// The same into a mix of one channel: each frame's mean of its two
    /// channels (`0.5f * (left + right)`) scaled by `gain`. The values are
    /// the same whether the source holds the means or they are worked out
    /// here.
    void add_mean_to(std::int64_t first, std::size_t count, float* mix, float gain,
                     float* heads = nullptr);

    /// Writes the output frames from `first` on, `count` of them, to `out` as
    /// interleaved 16-bit values, rounded once: the frames that add_to()
    /// would give a talker at unit gain. The bodies of the pieces are copied
    /// from the input as they are, and only the fades are worked out. For a
    /// source that does not hold float.
    void render_to(std::int64_t first, std::size_t count, std::int16_t* out);

private:
    /// Calls part(from, to, j, start) for the stretch of piece `j`, which
    /// starts at output frame `start`, clipped to the output frames from
    /// `first` to `last`, for every piece that has one, its fades included.
    template <typename Part> void for_each_part(std::int64_t first, std::int64_t last, Part part);
    /// Reads the material of piece `j`, which starts at output frame
    /// `start`, for output frames `from` to `to`.
    template <typename Value>
    void read_piece(std::size_t j, std::int64_t start, std::int64_t from, std::int64_t to,
                    Value* out);
    /// add_through() `into` of the frames as the source gives them, held or
    /// read, in 16 bits or in float.
    template <typename Into>
    void add_frames(const Into& into, std::int64_t first, std::size_t count, float* mix,
                    float* heads);
    /// Adds the output frames from `first` on, `count` of them, to `mix`
    /// through `into` (how a frame's values reach the mix), each piece's
    /// values found by `segments`: in_place() or read_into().
    template <typename Into, typename Segments>
    void add_through(const Into& into, Segments segments, std::int64_t first, std::size_t count,
                     float* mix, float* heads);
    /// A piece's values where the source holds them, `held(frame)`, a
    /// stretch of consecutive input frames at a time.
    template <typename Held> auto in_place(Held held);
    /// A piece's values read into `got`, all at once.
    template <typename Value> auto read_into(std::vector<Value>& got);
    /// The overlap of piece `j` into the piece after it.
    std::int64_t tail_of(std::size_t j) const;
    float ramp(std::int64_t k, std::int64_t n) const;
    float envelope(std::int64_t t) const;

    const Plan& plan;
    const PauseFree& material;
    FrameSource& source;
    std::int64_t fade;
    std::int64_t length;
    std::int64_t end_fade;
    // The piece that held the first frame asked for last, and where it
    // starts in the output: no list of every piece's start is kept, which
    // for many talkers on many threads was most of the memory.
    std::size_t cursor = 0;
    std::int64_t cursor_start = 0;
    std::vector<std::int16_t> buffer;
    std::vector<std::int16_t>* reads; // `buffer`, or one shared
    std::vector<float> float_buffer;
    std::vector<float>* float_reads;          // `float_buffer`, or one shared
    std::vector<std::int16_t> aside;          // a tail, until the next piece's head
    std::shared_ptr<const FadeTables> tables; // the full fade's rise and fall
    std::vector<float> fade_gains;            // a fade's gains frame by frame
};

/// `v` rounded to the nearest 16-bit value (ties to even), clamped to
/// the 16-bit range. Written so that loops over it vectorise.
inline std::int16_t round16(float v) {
    v = v < -32768.0f ? -32768.0f : v > 32767.0f ? 32767.0f : v;
    // Adding 1.5 * 2^23 leaves no bits below the point, so the float
    // addition itself rounds; taking it away again is exact.
    const float rounded = (v + 12582912.0f) - 12582912.0f;
    return static_cast<std::int16_t>(static_cast<int>(rounded));
}

} // namespace gorblet::scramble
