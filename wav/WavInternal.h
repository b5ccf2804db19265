#pragma once

// The pieces of the WAV code that the object, the reader, the decoder and
// the fuzzer share; not part of the program's interface.

#include "audio/sample.h"
#include "audio/units.h"
#include "io/ByteSource.h"
#include "wav/AudioInput.h"
#include "wav/DataFormat.h"
#include "wav/WavError.h"
#include "wav/WavHeader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace gorblet::wav {

using namespace gorblet::audio;
using namespace gorblet::io;

class WavFileForIO;

/// What the chunk walk found: the header fields as the file states them, the
/// format the decoder will use, and where the whole frames of audio lie.
struct WavLayout {
    WavHeaderFields fields;
    DataFormat format;
    std::uint64_t data_offset = 0;
    std::uint64_t data_bytes = 0; // whole frames only
    std::vector<std::string> warnings;

    std::uint64_t frames() const {
        return format.bytes_per_frame() == 0 ? 0 : data_bytes / format.bytes_per_frame();
    }
};

/// Walks the chunks of `source` and checks that its audio can be converted
/// to at most `max_frames` frames at `rate_hz`. Throws WavError naming `name`.
WavLayout parse_layout(gorblet::io::ByteSource& source, const std::string& name,
                       std::uint64_t max_frames, std::uint32_t rate_hz = 44100);

/// What the first 12 bytes of a file say it is: a WAV file of one of the
/// containers (RF64 and BW64 are one layout), or none.
enum class WavContainer { none, riff, rifx, rf64 };
WavContainer wav_container(std::span<const std::uint8_t> head);

/// Throws WavError naming `name` when an input has more channels or another
/// rate than the readers take (audio/units.h), whatever its format.
void check_input_shape(const std::string& name, std::int64_t channels, std::int64_t rate_hz);

/// The message for `name`, of `frames` frames at `file_rate_hz` (a count, or
/// "at least" one while decoding), that comes to more than `max_frames` at
/// `rate_hz`.
std::string too_long(const std::string& name, const std::string& frames, std::uint32_t file_rate_hz,
                     std::uint64_t max_frames, std::uint32_t rate_hz);

/// The frame count of `frames` frames at `from_hz` once converted to `to_hz`.
std::uint64_t converted_frames(std::uint64_t frames, std::uint32_t from_hz,
                               std::uint32_t to_hz = 44100);

/// Decodes `frames` frames of `format` into 16-bit values at the file's rate;
/// mono goes to both channels, channels past the second are left out.
void decode_frames(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                   std::int32_t* left, std::int32_t* right);

/// The same frames as float on the 16-bit scale, unrounded: a 24-bit value
/// v becomes v / 256, a float x becomes 32768 x (NaN silence, anything past
/// float_headroom times full scale held there).
void decode_frames_float(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                         float* left, float* right);

/// Throws WavError naming `name` and the frame (`first_frame` for the
/// first of these) when a float value that `format` reads is not finite: an
/// infinity or NaN would set the level by itself, so it is refused rather
/// than read as silence or full scale.
void check_finite(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                  std::uint64_t first_frame, const std::string& name);

/// How far past full scale a float value is kept: 60 dB, room for any
/// recording that went over, short of infinities.
inline constexpr float float_headroom = 1000;

/// Encodes frames as little-endian 16-bit stereo, keeping the low 16 bits.
void encode_frames(std::span<const std::int32_t> left, std::span<const std::int32_t> right,
                   std::uint8_t* out);

/// Converts a stream of frames from one rate to another with libsoxr (high
/// quality), in blocks, so that its memory stays small however long the
/// stream is: 16-bit frames rounded to 16 bits again, or float frames on the
/// 16-bit scale left in float. The output holds at most converted_frames(input_frames)
/// frames; whatever block sizes the caller feeds, the resampler is fed in
/// the same steps, so the result never depends on them.
class Resampler {
public:
    /// Throws WavError naming `name` when the resampler cannot be made or is
    /// not built in.
    Resampler(std::uint32_t from_hz, std::uint32_t to_hz, std::uint64_t input_frames,
              const std::string& name);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    void push(std::span<const std::int32_t> left, std::span<const std::int32_t> right,
              const FrameBlockSink& sink);
    void push(std::span<const float> left, std::span<const float> right,
              const FloatBlockSink& sink);
    /// Gives the tail the filter still holds.
    void finish(const FrameBlockSink& sink);
    void finish(const FloatBlockSink& sink);

private:
    struct State;
    /// Hands on the first `frames` resampled frames, which wait in the state.
    using Emit = std::function<void(std::size_t frames)>;
    Emit rounded(const FrameBlockSink& sink);
    Emit unrounded(const FloatBlockSink& sink);
    template <typename Value>
    void feed(std::span<const Value> left, std::span<const Value> right, const Emit& emit);
    void flush(const Emit& emit);
    void run(std::size_t frames, const Emit& emit);
    void drain(std::size_t produced, const Emit& emit);

    std::unique_ptr<State> state;
};

/// Decodes the audio of a parsed file a block at a time, converted to
/// 16-bit stereo at `rate_hz`, for the streaming engine and for a whole-file
/// decode that resamples; the values are those decode_frames gives.
void decode_stream(gorblet::io::ByteSource& source, const WavLayout& layout, std::uint32_t rate_hz,
                   const std::string& name, const FrameBlockSink& sink);
/// The same in float on the 16-bit scale, the values decode_frames_float
/// gives, resampled without rounding.
void decode_stream_float(gorblet::io::ByteSource& source, const WavLayout& layout,
                         std::uint32_t rate_hz, const std::string& name,
                         const FloatBlockSink& sink);

/// Lets the fuzzer and the tests read a file image from memory through the
/// same path as read().
struct Access {
    static int read_from_memory(WavFileForIO& file, std::span<const std::uint8_t> bytes);
};

} // namespace gorblet::wav
