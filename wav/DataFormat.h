#pragma once

// How the audio bytes of a data chunk are laid out: what the reader finds,
// the decoder needs and the WAV object keeps between the two.

#include <cstdint>

namespace gorblet_wav {

/// How the values inside the data chunk are stored. Every container size the
/// reader accepts has one encoding here; the valid-bits count of a file does
/// not matter, since values are decoded by their container.
enum class Encoding : std::uint8_t {
    none,
    pcmU8,
    pcmS16,
    pcmS24,
    pcmS32,
    float32,
    float64,
    aLaw,
    muLaw,
};

struct DataFormat {
    Encoding encoding = Encoding::none;
    bool bigEndian = false; // RIFX files
    std::uint32_t channels = 0;
    std::uint32_t sampleRateHz = 0;
    std::uint32_t bytesPerValue = 0;
    /// Above 0: only this channel (from 1) is decoded, to both sides.
    std::uint32_t pickedChannel = 0;

    std::uint32_t bytesPerFrame() const { return channels * bytesPerValue; }
    /// The layout this program writes and decodes on its fast path.
    bool isCanonical() const {
        return encoding == Encoding::pcmS16 && !bigEndian && channels == 2 && sampleRateHz == 44100;
    }
    /// Whether its values are finer than the 16-bit grid.
    bool deeperThan16Bits() const {
        return encoding == Encoding::pcmS24 || encoding == Encoding::pcmS32 ||
               encoding == Encoding::float32 || encoding == Encoding::float64;
    }
};

} // namespace gorblet_wav
