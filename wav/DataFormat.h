#pragma once

// How the audio bytes of a data chunk are laid out: what the reader finds,
// the decoder needs and the WAV object keeps between the two.

#include <cstdint>

namespace gorblet::wav {

/// How the values inside the data chunk are stored. Every container size the
/// reader accepts has one encoding here; the valid-bits count of a file does
/// not matter, since values are decoded by their container.
enum class Encoding : std::uint8_t {
    none,
    pcm_u8,
    pcm_s16,
    pcm_s24,
    pcm_s32,
    float32,
    float64,
    a_law,
    mu_law,
};

struct DataFormat {
    Encoding encoding = Encoding::none;
    bool big_endian = false; // RIFX files
    std::uint32_t channels = 0;
    std::uint32_t sample_rate_hz = 0;
    std::uint32_t bytes_per_value = 0;
    /// Above 0: only this channel (from 1) is decoded, to both sides.
    std::uint32_t picked_channel = 0;
    /// Float values that are not finite refused (check_finite) rather than
    /// read as the session reads them: NaN as silence, infinities held at
    /// the headroom's bound.
    bool finite_only = true;

    std::uint32_t bytes_per_frame() const { return channels * bytes_per_value; }
    /// The layout this program writes and decodes on its fast path.
    bool is_canonical() const {
        return encoding == Encoding::pcm_s16 && !big_endian && channels == 2 &&
               sample_rate_hz == 44100;
    }
    /// Whether its values are finer than the 16-bit grid.
    bool deeper_than16_bits() const {
        return encoding == Encoding::pcm_s24 || encoding == Encoding::pcm_s32 ||
               encoding == Encoding::float32 || encoding == Encoding::float64;
    }
};

} // namespace gorblet::wav
