#pragma once

// The pieces of the WAV object that the reader, the codec and the fuzzer
// share; not part of the program's interface.

#include "audio/sample.h"
#include "wav/DataFormat.h"
#include "wav/WavFileForIO.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace gorblet_wav {

inline constexpr std::uint32_t outputRateHz = 44100;
/// The largest frame count a 32-bit signed data size can describe at 4 bytes
/// per frame.
inline constexpr std::uint64_t maxWritableFrames = 536870911;

/// Random-access bytes: the file on disk, or memory for the fuzzer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    /// Reads up to `n` bytes at `pos`; fewer only at the end. Throws WavError
    /// on an I/O error.
    virtual std::size_t readAt(std::uint64_t pos, std::uint8_t* dst, std::size_t n) = 0;
};

/// What the chunk walk found: the header fields as the file states them, the
/// format the decoder will use, and where the whole frames of audio lie.
struct WavLayout {
    std::uint32_t riffSize = 0;
    std::uint32_t fmtSize = 0;
    std::uint16_t audioFormat = 0;
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
    DataFormat format;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0; // whole frames only
    std::vector<std::string> warnings;
};

/// Walks the chunks of `source` and checks that its audio can be converted.
/// Throws WavError naming `name`.
WavLayout parseLayout(ByteSource& source, const std::string& name);

/// The frame count after conversion to 44100 Hz.
std::uint64_t convertedFrames(std::uint64_t frames, std::uint32_t sampleRateHz);

/// Decodes `frames` frames of `format` into 16-bit values at the file's rate;
/// mono goes to both channels, channels past the second are left out.
void decodeFrames(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                  std::int32_t* left, std::int32_t* right);

/// Resamples both channels from `fromHz` to 44100 Hz. Throws WavError naming
/// `name` when the resampler fails or is not built in.
void resampleTo44100(sample::Channel& left, sample::Channel& right, std::uint32_t fromHz,
                     const std::string& name);

/// Encodes frames as little-endian 16-bit stereo, keeping the low 16 bits.
void encodeFrames(std::span<const std::int32_t> left, std::span<const std::int32_t> right,
                  std::uint8_t* out);

/// Lets the fuzzer and the tests read a file image from memory through the
/// same path as read().
struct Access {
    static int readFromMemory(WavFileForIO& file, std::span<const std::uint8_t> bytes);
};

} // namespace gorblet_wav
