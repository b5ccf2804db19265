#pragma once

// The one reader of the WAV files the program writes, for the tests: the
// chunks it needs walked in order, values on the 16-bit scale whatever the
// sample type.

#include <cstddef>
#include <filesystem>
#include <vector>

namespace testsupport {

/// A WAV file the program wrote: its values (interleaved) on the 16-bit
/// scale, and as stored when they are floats.
struct Audio {
    int channels = 0;
    int bits = 0;
    bool is_float = false;
    std::vector<double> values;
    std::vector<float> floats;
    std::size_t frames() const {
        return channels == 0 ? 0 : values.size() / static_cast<std::size_t>(channels);
    }
    /// Value `c` (from 0) of frame `f`.
    double at(std::size_t f, std::size_t c) const {
        return values[f * static_cast<std::size_t>(channels) + c];
    }
};

/// The file at `path`: PCM of 16 or 24 bits or 32-bit float, plain or
/// extensible; empty when it holds no data chunk.
Audio read_audio(const std::filesystem::path& path);

} // namespace testsupport
