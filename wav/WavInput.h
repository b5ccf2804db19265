#pragma once

// A WAV file opened for the streaming engine, which never holds a whole
// recording in memory.

#include "wav/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

/// A WAV file whose audio is reachable as 16-bit stereo frames at one rate
/// (interleaved left, right), by position: straight from the file when its
/// data chunk holds exactly that layout, or else decoded once, with the
/// same conversions as WavFileForIO::export_sample, into a scratch file
/// that nothing can leave behind.
class WavInput {
public:
    /// Opens `path` and reads its layout; throws WavError when the file
    /// cannot be opened, is not a WAV file, holds audio this program cannot
    /// convert or more than `maxFrames` frames once converted to `rateHz`.
    WavInput(const std::string& path, std::uint32_t rateHz, std::uint64_t maxFrames);
    ~WavInput();
    WavInput(const WavInput&) = delete;
    WavInput& operator=(const WavInput&) = delete;

    const std::string& path() const { return file.path(); }
    FileIdentity identity() const { return file.identity(); }
    /// What the reader found wrong but could read past, a line each.
    const std::vector<std::string>& warnings() const;
    /// The file's own rate and frame count.
    std::uint32_t fileRateHz() const;
    std::uint64_t fileFrames() const;
    /// True when the file already holds 16-bit stereo at the rate asked for.
    bool direct() const;

    /// Goes through the audio once, in order, handing each block of frames
    /// to `block`; a file that needs converting is decoded into a scratch
    /// file in `scratchFolder` on the way. Must come before frames() and
    /// read().
    void stream(const std::function<void(std::span<const std::int16_t>)>& block,
                const std::string& scratchFolder);

    std::int64_t frames() const { return frameCount; }
    /// Fills `out` with `count` frames from `first` on, within frames().
    void read(std::int64_t first, std::size_t count, std::int16_t* out) const;

private:
    struct Parsed;
    InputFile file;
    std::uint32_t rate;
    std::unique_ptr<Parsed> parsed;
    std::unique_ptr<ScratchFile> scratch;
    std::int64_t frameCount = 0;
};
