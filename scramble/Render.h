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
#include <vector>

/// Renders `plan` into `finalSample` (empty at the start): every piece
/// snipped from `pauseFree` into `piece` and appended, so `piece` ends
/// holding the last one. `pieceDone` hears the number of pieces rendered so
/// far after each one.
void render_samples(const Plan& plan, const sample& pauseFree, sample& piece, sample& finalSample,
                    const std::function<void(std::size_t)>& pieceDone);

/// How a talker's two channels reach the two channels of a mix.
struct ChannelGains {
    float leftToLeft = 1;
    float rightToLeft = 0;
    float leftToRight = 0;
    float rightToRight = 1;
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
    /// then use readFloat().
    virtual bool holdsFloat() const { return false; }
    /// The same frames in float; by default the 16-bit values of read().
    virtual void readFloat(std::int64_t first, std::size_t count, float* out);
};

/// One stretch of the output that comes from consecutive input frames.
struct Stretch {
    std::int64_t outputStart = 0;
    std::int64_t frames = 0;
    std::int64_t inputStart = 0;
    bool operator==(const Stretch&) const = default;
};

/// The output of `plan` over `material` as the longest stretches of
/// consecutive input frames, in output order; they tile the output of hard
/// joins.
std::vector<Stretch> stretches_of(const Plan& plan, const PauseFree& material);

/// One talker's plan rendered a block at a time, each piece read from its
/// input through the map of the pause-free material. With a fade, each
/// piece is read that much longer (going on in the material) and overlaps
/// the start of the next with an equal-power (sine and cosine) crossfade,
/// so the output's length and every piece's start stay those of hard
/// joins; a join never fades for longer than the piece after it. The output
/// ends after `outputFrames` frames (the plan's length, or less to cut it
/// short); with `fadeEnds` its very start fades in and its end fades out
/// over the fade's length. Its reads for addTo() go through a buffer of its
/// own, or through `readBuffer` when one is given (`floatReadBuffer` for a
/// source that holds float): streams that are mixed one after another on
/// one thread may share them.
class TalkerStream {
public:
    TalkerStream(const Plan& plan, const PauseFree& material, FrameSource& source, int fadeFrames,
                 std::int64_t outputFrames, bool fadeEnds,
                 std::vector<std::int16_t>* readBuffer = nullptr,
                 std::vector<float>* floatReadBuffer = nullptr);

    std::int64_t frames() const { return length; }

    /// Adds the output frames from `first` on, `count` of them, to `mix`
    /// (interleaved left, right), the left scaled by `gainLeft` and the
    /// right by `gainRight`. Any range, in any order; frames past the end
    /// add nothing.
    void addTo(std::int64_t first, std::size_t count, float* mix, float gainLeft, float gainRight);
    /// The same with each channel of the mix taking a share of both.
    void addTo(std::int64_t first, std::size_t count, float* mix, const ChannelGains& gains);

    /// Writes the output frames from `first` on, `count` of them, to `out` as
    /// interleaved 16-bit values, rounded once: the frames that addTo()
    /// would give a talker at unit gain. The bodies of the pieces are copied
    /// from the input as they are, and only the fades are worked out. For a
    /// source that does not hold float.
    void renderTo(std::int64_t first, std::size_t count, std::int16_t* out);

private:
    /// Calls part(from, to, j, start) for the stretch of piece `j`, which
    /// starts at output frame `start`, clipped to the output frames from
    /// `first` to `last`, for every piece that has one, its fades included.
    template <typename Part> void forEachPart(std::int64_t first, std::int64_t last, Part part);
    /// Reads the material of piece `j`, which starts at output frame
    /// `start`, for output frames `from` to `to`.
    template <typename Value>
    void readPiece(std::size_t j, std::int64_t start, std::int64_t from, std::int64_t to,
                   Value* out);
    /// addTo() over values of `Value` read into `got`.
    template <typename Value>
    void addFrom(std::vector<Value>& got, std::int64_t first, std::size_t count, float* mix,
                 const ChannelGains& gains);
    /// The overlap of piece `j` into the piece after it.
    std::int64_t tailOf(std::size_t j) const;
    float ramp(std::int64_t k, std::int64_t n) const;
    float envelope(std::int64_t t) const;

    const Plan& plan;
    const PauseFree& material;
    FrameSource& source;
    std::int64_t fade;
    std::int64_t length;
    std::int64_t endFade;
    // The piece that held the first frame asked for last, and where it
    // starts in the output: no list of every piece's start is kept, which
    // for many talkers on many threads was most of the memory.
    std::size_t cursor = 0;
    std::int64_t cursorStart = 0;
    std::vector<std::int16_t> buffer;
    std::vector<std::int16_t>* reads; // `buffer`, or one shared
    std::vector<float> floatBuffer;
    std::vector<float>* floatReads;  // `floatBuffer`, or one shared
    std::vector<std::int16_t> aside; // a tail, until the next piece's head
    std::vector<float> rampTable;    // the rising ramp of the full fade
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
