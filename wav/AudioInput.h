#pragma once

// A recording opened for the streaming engine, which never holds a whole
// recording in memory.

#include "io/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gorblet::wav {

using namespace gorblet::io;

/// Where decoded frames go, a block at a time: 16-bit values in 32 bits,
/// one channel each.
using FrameBlockSink =
    std::function<void(std::span<const std::int32_t> left, std::span<const std::int32_t> right)>;
/// The same in float on the 16-bit scale (full scale 32768), finer than the
/// 16-bit grid where the recording is.
using FloatBlockSink =
    std::function<void(std::span<const float> left, std::span<const float> right)>;

/// Interleaved values in memory, in the host's byte order, as a WAV file's
/// data chunk of that encoding holds them (floats at full scale 1).
struct MemoryAudio {
    enum class Type { int16, int32, float32, float64 };
    /// The first value; the pointer also keeps the values alive.
    std::shared_ptr<const void> values;
    Type type = Type::int16;
    std::uint32_t channels = 1;
    std::uint32_t rate_hz = 0;
    std::uint64_t frames = 0;
    /// Every value is a finite number, as the caller has checked: the
    /// decoder need not look again.
    bool finite = false;
};

/// Which readers open a recording.
enum class InputReaders {
    /// The program's own WAV reader for WAV files, libsndfile for others.
    any,
    /// The WAV reader for every file, as the interactive session reads: a
    /// file of another format is refused with its message.
    wav_only,
};

/// A recording whose audio is reachable as 16-bit stereo frames at one rate
/// (interleaved left, right), by position: straight from the file when it
/// holds exactly that layout, or else decoded once into a scratch file that
/// nothing can leave behind. Mono goes to both channels, of more channels
/// the first two are kept, other rates are resampled with libsoxr; a WAV
/// file gets the same conversions as WavFileForIO::export_sample. Streamed
/// with stream_float() instead, it is kept in float on the 16-bit scale, at
/// the resolution of the file and of the resampler.
class AudioInput {
public:
    /// Opens `path`: a WAV file (RIFF, RIFX, RF64, BW64) through the
    /// program's own reader, any other file through libsndfile (FLAC, Ogg
    /// Vorbis, Opus, MP3, AIFF, ...) where the build has it and `readers`
    /// allow. Throws FileError when the file cannot be opened, WavError when
    /// it is of no format the build reads, holds audio it cannot convert or
    /// more than `max_frames` frames once converted to `rate_hz`.
    /// With `channel` above 0 only that channel (from 1) is read, to both
    /// sides; a file without it is refused with a WavError.
    static std::unique_ptr<AudioInput> open(const std::string& path, std::uint32_t rate_hz,
                                            std::uint64_t max_frames,
                                            InputReaders readers = InputReaders::any,
                                            std::uint32_t channel = 0);
    /// Audio already in memory, converted as a WAV file of the same values
    /// would be (into a scratch file, as such a file would); `name` stands
    /// for a path in messages. Throws WavError as open() does.
    static std::unique_ptr<AudioInput> from_memory(std::string name, MemoryAudio audio,
                                                   std::uint32_t rate_hz, std::uint64_t max_frames);
    /// `input`, opened at `rate_hz`, kept in memory once streamed rather
    /// than in its file or scratch file, so that reading it by position
    /// costs no call to the system: for material read many times over (the
    /// Python module's). With `means`, each frame's mean of its two
    /// channels is kept beside, for mixes of one channel.
    static std::unique_ptr<AudioInput> held(std::unique_ptr<AudioInput> input,
                                            std::uint32_t rate_hz, bool means = false);
    virtual ~AudioInput();
    AudioInput(const AudioInput&) = delete;
    AudioInput& operator=(const AudioInput&) = delete;

    const std::string& path() const { return name; }
    /// The file's identity; none for audio in memory.
    FileIdentity identity() const { return file ? file->identity() : FileIdentity{}; }
    /// What the reader found wrong but could read past, a line each.
    const std::vector<std::string>& warnings() const { return notes; }
    /// The file's own rate and frame count.
    virtual std::uint32_t file_rate_hz() const = 0;
    virtual std::uint64_t file_frames() const = 0;
    virtual std::uint32_t file_channels() const = 0;
    /// Whether the file's values are finer than the 16-bit grid: 24 or
    /// 32-bit PCM, float, or a codec that decodes to float.
    virtual bool deeper_than16_bits() const = 0;
    /// Whether it is converted to another rate on the way in.
    bool resampled() const { return file_rate_hz() != rate_hz; }

    /// Goes through the audio once, in order, handing each block of frames
    /// to `block`; a file that needs converting is decoded into a scratch
    /// file in `scratch_folder` on the way. It, or stream_float(), must come
    /// before frames() and read().
    virtual void stream(const std::function<void(std::span<const std::int16_t>)>& block,
                        const std::string& scratch_folder);

    /// The same with the values decoded (and resampled) in float and kept
    /// so in the scratch file, which is then twice the size: for a run that
    /// keeps full resolution.
    virtual void stream_float(const std::function<void(std::span<const float>)>& block,
                              const std::string& scratch_folder);
    /// Whether it was streamed with stream_float().
    virtual bool holds_float() const { return floats; }
    /// Before streaming, by a reader that keeps what it is handed (a held
    /// input): nothing is decoded into a scratch file, and the input is then
    /// not read by position.
    void keep_nothing() { keeping = false; }

    virtual std::int64_t frames() const { return frame_count; }
    /// Fills `out` with `count` frames from `first` on, within frames(); in
    /// 16 bits only where it does not hold float.
    virtual void read(std::int64_t first, std::size_t count, std::int16_t* out) const;
    virtual void read_float(std::int64_t first, std::size_t count, float* out) const;
    /// Where it keeps its frames in memory, the values of read() or
    /// read_float() from frame `first` on; nullptr where it reads them.
    virtual const std::int16_t* held_values(std::int64_t) const { return nullptr; }
    virtual const float* held_float_values(std::int64_t) const { return nullptr; }
    /// Where it keeps each frame's mean of its two channels in memory, as
    /// `0.5f * (left + right)` of read_float()'s values; nullptr where not.
    virtual const float* held_means(std::int64_t) const { return nullptr; }

protected:
    AudioInput(InputFile opened, std::uint32_t rate_hz);
    /// Audio that is no file, which is always decoded.
    AudioInput(std::string name, std::uint32_t rate_hz);

    /// Where the file itself holds the frames as they are wanted (16-bit
    /// little-endian stereo at the rate asked for), or -1 when it needs
    /// decoding.
    virtual std::int64_t direct_offset() const { return -1; }
    /// Decodes the whole file, in order, converted to 16-bit stereo at
    /// rate_hz, a block at a time.
    virtual void decode(const FrameBlockSink& sink) = 0;
    /// The same in float, unrounded.
    virtual void decode_float(const FloatBlockSink& sink) = 0;

    std::string name;
    /// Empty for audio in memory.
    std::optional<InputFile> file;
    std::uint32_t rate_hz;
    /// The one channel read (from 1), or 0 for the first two.
    std::uint32_t picked = 0;
    std::vector<std::string> notes;

private:
    std::unique_ptr<ScratchFile> scratch;
    std::int64_t frame_count = 0;
    bool floats = false;
    bool keeping = true;
};

} // namespace gorblet::wav
