#pragma once

// The header of a WAV file: the fields its fmt chunk declares, and the bytes
// that begin every file this program writes.

#include <cstdint>
#include <vector>

namespace gorblet::wav {

/// The format tags of a fmt chunk that the reader decodes and the writer
/// writes (others name compressed formats the reader refuses).
inline constexpr std::uint16_t format_tag_pcm = 0x0001;
inline constexpr std::uint16_t format_tag_float = 0x0003;
inline constexpr std::uint16_t format_tag_alaw = 0x0006;
inline constexpr std::uint16_t format_tag_mulaw = 0x0007;
inline constexpr std::uint16_t format_tag_extensible = 0xFFFE;

/// The fields of a fmt chunk as a file states them (RIFF size included):
/// what a read found, or what a write declares.
struct WavHeaderFields {
    std::uint32_t riffSize = 0;
    std::uint32_t fmtSize = 0;
    std::uint16_t audioFormat = 0;
    std::uint16_t channelCount = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

/// How the audio of a written file is stored.
enum class SampleType : std::uint8_t { pcm16, pcm24, float32 };

/// The most channels an output may have, as many as an input.
inline constexpr std::uint16_t max_output_channels = 64;

/// The layout of a file to write: 1 to max_output_channels channels.
struct OutputFormat {
    std::uint32_t rate_hz = 44100;
    std::uint16_t channels = 2;
    SampleType type = SampleType::pcm16;

    std::uint32_t bytes_per_value() const {
        return type == SampleType::pcm16 ? 2 : type == SampleType::pcm24 ? 3 : 4;
    }
    std::uint32_t bytes_per_frame() const { return channels * bytes_per_value(); }
    bool operator==(const OutputFormat&) const = default;
};

/// The fields that wav_header() declares for `frames` frames in `format`
/// (the 32-bit sizes saturated where RF64 takes over).
WavHeaderFields wav_header_fields(const OutputFormat& format, std::uint64_t frames,
                                  std::uint64_t trailing_bytes = 0);

/// The bytes before the audio of a file of `frames` frames in `format`, to
/// be followed directly by the audio. 16-bit PCM of one or two channels gets
/// the canonical 44-byte header (with its own rate and channels); 24-bit
/// gets WAVE_FORMAT_EXTENSIBLE, which readers expect beyond 16 bits, float
/// the plain IEEE float tag and a fact chunk at any channel count; PCM
/// beyond two channels is WAVE_FORMAT_EXTENSIBLE naming no speaker positions
/// (channel mask 0); data beyond what 32-bit sizes hold gets the RF64 layout
/// with its ds64 chunk.
/// `trailing_bytes` of chunks after the audio (wav/WavChunks.h) count in
/// the RIFF size.
std::vector<std::uint8_t> wav_header(const OutputFormat& format, std::uint64_t frames,
                                     std::uint64_t trailing_bytes = 0);

/// The bytes before the audio of a WAV stream without end, in `format`:
/// the header of wav_header() with every size (RIFF, data, the fact
/// chunk's frames) the placeholder 0xFFFFFFFF, which readers of pipes take
/// for audio that goes on until the stream ends.
std::vector<std::uint8_t> wav_stream_header(const OutputFormat& format);

} // namespace gorblet::wav
