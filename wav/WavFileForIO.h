#pragma once

#include "audio/sample.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

/// A WAV file that cannot be read, converted or written; what() names the
/// file and the reason in one line, e.g. "cannot open talk.wav: No such file
/// or directory".
class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One WAV file on disk: its header fields and its raw audio bytes.
///
/// Reading walks the RIFF chunks for "fmt " and "data" (skipping any others),
/// so a file with LIST or other chunks before its audio reads correctly; a
/// canonical 44-byte-header file reads exactly at its fixed offsets.
/// export_sample converts what the header declares into 16-bit stereo frames
/// at 44100 Hz. Writing always produces the canonical 44-byte-header layout:
/// PCM, 2 channels, 44100 Hz, 16 bits.
class WavFileForIO {
public:
    /// An empty object: no path, no audio bytes.
    WavFileForIO();
    /// Keeps `path` and reads the file at once; throws WavError.
    explicit WavFileForIO(std::string path);

    void setPath(std::string path);
    const std::string& getPath() const { return path; }

    /// Loads the header fields and the audio bytes from `path`. Returns 1;
    /// throws WavError when the file cannot be opened, is not a WAV file, or
    /// holds audio this program cannot convert. Problems it can read past
    /// (a truncated data chunk, a wrong block align, ...) become warnings().
    int read();

    /// Writes the canonical file to `path` through a temporary file in the
    /// same folder that is renamed over the target, so a failed write leaves
    /// no partial file and keeps an earlier file intact. Returns 1; throws
    /// WavError naming the file and the reason.
    int save();

    /// Replaces `target`'s frames with the audio bytes decoded to 16-bit
    /// stereo at 44100 Hz. A trailing partial frame is dropped.
    void export_sample(sample& target) const;

    /// Encodes `source` as canonical 16-bit stereo PCM; only the low 16 bits
    /// of each value are stored. Throws WavError when `source` holds more
    /// frames than a WAV data chunk can describe (536870911). The path is
    /// kept.
    void import_sample(sample source);

    /// Gives the audio bytes back once they have been decoded.
    void releaseData();

    /// One line each for what read() found wrong but could read past.
    const std::vector<std::string>& warnings() const { return readWarnings; }

    std::uint32_t getRiffSize() const { return riffSize; }
    std::uint32_t getFmtSize() const { return fmtSize; }
    std::uint16_t getAudioFormat() const { return audioFormat; }
    std::int16_t getChannelCount() const { return channelCount; }
    std::int32_t getSampleRate() const { return sampleRate; }
    std::uint32_t getByteRate() const { return byteRate; }
    std::uint16_t getBlockAlign() const { return blockAlign; }
    std::int16_t getBitsPerSample() const { return bitsPerSample; }
    std::int32_t getDataSize() const { return dataSize; }
    const std::vector<std::uint8_t>& getData() const { return data; }

private:
    std::string path;
    std::uint32_t riffSize = 0;
    std::uint32_t fmtSize = 0;
    std::uint16_t audioFormat = 0;
    std::int16_t channelCount = 0;
    std::int32_t sampleRate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::int16_t bitsPerSample = 0;
    std::int32_t dataSize = 0;
    std::vector<std::uint8_t> data;
    std::vector<std::string> readWarnings;
};
