#pragma once

// Where the streaming engine's audio goes: a WAV file of the program's own
// writing, a FLAC, Ogg Vorbis, Opus, MP3 or AIFF file through libsndfile, or
// standard output; whole or not at all.

#include "run/Container.h"
#include "wav/WavChunks.h"
#include "wav/WavHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::io {
class FileSet;
} // namespace gorblet::io

namespace gorblet::run {

using namespace gorblet::wav;

/// The most frames an output of `container` in `format` holds, the
/// format's own limit: FLAC counts its frames in 36 bits; WAV, RF64 beyond
/// 4 GiB, holds what its 64-bit sizes do, within the 2^62 - 1 frames that
/// the engine's signed 64-bit counts keep (a measured mix counts its output
/// twice). AIFF counts its bytes in 32 bits; the lossy codecs stream
/// without a count. Standard output gets WAV, and the same.
std::int64_t max_output_frames(Container container, const OutputFormat& format);

/// A value on the 16-bit scale as a 24-bit one, rounded and clamped, as
/// every 24-bit output stores it.
std::int32_t round24(float v);

/// Takes the frames of an output in order and makes the file of them.
/// Values are on the 16-bit scale (full scale 32768), interleaved, as many
/// channels as the format has; each is rounded once, to the format's type,
/// and clamped to its range.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual void write(const float* values, std::size_t frames) = 0;
    /// write() of `values` at `gain`, each `static_cast<float>(value *
    /// gain)`, which a sink may do in one pass; by default they are scaled
    /// in place first.
    virtual void write_at_gain(float* values, std::size_t frames, unsigned channels, double gain);
    /// True when write() can be had in two steps, so that the first can be
    /// done on other threads: encode() turns values into bytes, and may be
    /// called from any thread at once; write_encoded() writes them.
    virtual bool encodes_apart() const { return false; }
    virtual void encode(const float* /*values*/, std::size_t /*frames*/,
                        std::vector<std::uint8_t>& /*out*/) const {}
    virtual void write_encoded(const std::vector<std::uint8_t>& /*encoded*/) {}
    /// 16-bit values as they are; for outputs of 16 bits.
    virtual void write16(const std::int16_t* values, std::size_t frames) = 0;
    /// Completes the file; without it, nothing is left of it.
    virtual void commit() = 0;
    /// Completes the file and hands it to `set`, which puts it in place with
    /// the run's other files; by default commit() at once, for an output
    /// that replaces no file (standard output, memory).
    virtual void commit_with(io::FileSet& /*set*/) { commit(); }
};

/// An output of exactly `frames` frames in `format` at `path`, "-" being
/// standard output, in container_of(`path`, `asked`). Throws FileError
/// naming the file, also for a container that cannot hold the format
/// (container_refusal()). A WAV file carries `chunks` after its audio.
std::unique_ptr<AudioSink> open_sink(const std::string& path, const OutputFormat& format,
                                     std::uint64_t frames, bool sync,
                                     const std::optional<Container>& asked = {},
                                     const WavChunks& chunks = {});

/// WAV on standard output without end (wav_stream_header): its writes go on
/// until the reader closes the pipe, when they throw ReaderGone.
std::unique_ptr<AudioSink> open_endless_sink(const OutputFormat& format);

/// An output kept in memory for the Python module: the values as a file of
/// `format` would hold them, read back as floats of full scale 1, handed
/// to `target` (interleaved, `frames` x channels of them) by commit().
std::unique_ptr<AudioSink> open_memory_sink(std::vector<float>& target, const OutputFormat& format,
                                            std::uint64_t frames);

/// Where libsndfile makes a file of `container` (not WAV) of the frames;
/// defined with the libsndfile code, which throws when the build has none.
std::unique_ptr<AudioSink> open_sndfile_sink(const std::string& path, Container container,
                                             const OutputFormat& format, bool sync);

} // namespace gorblet::run
