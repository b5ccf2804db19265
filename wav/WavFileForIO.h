#pragma once

#include "audio/sample.h"
#include "audio/units.h"
#include "wav/DataFormat.h"
#include "wav/WavError.h"
#include "wav/WavHeader.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gorblet::io {
class ByteSource;
} // namespace gorblet::io

namespace gorblet::wav {

using namespace gorblet::audio;

struct Access;

/// One WAV file on disk: its header fields and its raw audio bytes.
///
/// Reading walks the chunks of RIFF, RIFX (big-endian) and RF64/BW64 files
/// for "fmt " and "data" in any order, skipping all others, so a file with
/// LIST or other chunks before its audio reads correctly; a canonical
/// 44-byte-header file reads exactly as its fixed offsets say. Accepted
/// encodings: PCM 8 (unsigned), 16, 24 and 32 bits, float 32 and 64 bits,
/// A-law and mu-law, plain or WAVE_FORMAT_EXTENSIBLE; 1 to 64 channels;
/// 1000 to 768000 Hz. export_sample converts that into 16-bit stereo frames
/// at 44100 Hz. Writing always produces the canonical 44-byte-header layout:
/// PCM, 2 channels, 44100 Hz, 16 bits.
/// `WavFileForIO`, `read`, `save`, `setPath`, `export_sample`, `import_sample`
/// and the header fields' names are the console program's own long-standing
/// names, kept as they have always been.
class WavFileForIO {
public:
    /// An empty object: no path, no audio bytes.
    WavFileForIO();
    /// Keeps `path` and reads the file at once, taking at most `max_frames`
    /// frames once converted; throws as read() does.
    explicit WavFileForIO(std::string path, std::uint64_t max_frames = max_sample_input_frames);

    void setPath(std::string path);
    const std::string& getPath() const { return path; }

    /// Loads the header fields and the audio bytes (whole frames, in the
    /// file's own encoding) from `path`. Returns 1; throws FileError when the
    /// file cannot be opened or is not a regular file, WavError when it is not
    /// a WAV file, holds audio this program cannot convert, or more frames
    /// once converted than the maximum given at construction (by default
    /// what a sample-based run takes, max_sample_input_frames); the object is
    /// then empty.
    /// Problems it can read past (a truncated data chunk, a placeholder size,
    /// a partial last frame, a wrong block align, a second fmt chunk) become
    /// warnings(). Never allocates more than the file holds, whatever its
    /// size fields say.
    int read();

    /// Writes the canonical file to `path` through a temporary file in the
    /// same folder that is renamed over the target, so a failed write leaves
    /// no partial file and keeps an earlier file intact; with `sync` the file
    /// is on disk before it replaces the earlier one. Returns 1; throws
    /// FileError naming the file and the reason.
    int save(bool sync = true);

    /// Replaces `target`'s frames with the audio bytes decoded to 16-bit
    /// stereo at 44100 Hz: mono goes to both channels, of more channels the
    /// first two are kept, floats are scaled by 32768, rounded and clamped,
    /// other rates are resampled. Throws std::bad_alloc when memory runs out.
    void export_sample(sample& target) const;

    /// Encodes `source` as canonical 16-bit stereo PCM; only the low 16 bits
    /// of each value are stored. Throws WavError when `source` holds more
    /// frames than a WAV data chunk can describe (536870911). The path is
    /// kept.
    void import_sample(sample source);

    /// Gives the audio bytes back once they have been decoded.
    void release_data();

    /// One line each, naming the file, for what read() found wrong but could
    /// read past.
    const std::vector<std::string>& warnings() const { return read_warnings; }

    std::uint32_t getRiffSize() const { return header.riffSize; }
    std::uint32_t getFmtSize() const { return header.fmtSize; }
    std::uint16_t getAudioFormat() const { return header.audioFormat; }
    std::int16_t getChannelCount() const { return static_cast<std::int16_t>(header.channelCount); }
    std::int32_t getSampleRate() const { return static_cast<std::int32_t>(header.sampleRate); }
    std::uint32_t getByteRate() const { return header.byteRate; }
    std::uint16_t getBlockAlign() const { return header.blockAlign; }
    std::int16_t getBitsPerSample() const {
        return static_cast<std::int16_t>(header.bitsPerSample);
    }
    /// The number of audio bytes, saturated at INT32_MAX for RF64 data that
    /// large; getData().size() is always exact.
    std::int32_t getDataSize() const { return dataSize; }
    std::span<const std::uint8_t> getData() const { return data; }

private:
    friend struct gorblet::wav::Access;
    int read_from(gorblet::io::ByteSource& source);
    void reset();

    std::string path;
    std::uint64_t max_frames = max_sample_input_frames;
    WavHeaderFields header;
    std::int32_t dataSize = 0;
    // Read straight into memory that nobody zeroed first, which on hours of
    // audio saves a whole pass.
    ByteBuffer data;
    // How `data` is encoded: what the file declared, or canonical after
    // import_sample.
    gorblet::wav::DataFormat data_format;
    std::vector<std::string> read_warnings;
};

} // namespace gorblet::wav
