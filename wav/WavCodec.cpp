// Conversion between the bytes of a data chunk and 16-bit frames. These loops
// run over hours of audio, so each encoding gets its own loop with the
// decoder inlined, free of branches the compiler cannot hoist.

#include "wav/WavInternal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#ifdef GORBLET_HAVE_SOXR
#include <soxr.h>
#endif

namespace gorblet_wav {
namespace {

constexpr bool littleEndianHost = std::endian::native == std::endian::little;

/// An unsigned integer of the file's byte order.
template <typename T> T load(const std::uint8_t* p, bool bigEndian) {
    if (bigEndian != littleEndianHost) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v | T{p[i]} << (8 * (bigEndian ? sizeof(T) - 1 - i : i)));
    return v;
}

std::int32_t clamp16(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

/// Rounds a value already on the 16-bit scale. Clamping before the
/// conversion keeps it defined for huge values; NaN becomes silence.
template <typename F> std::int32_t roundClamp16(F scaled) {
    if (!(scaled == scaled))
        return 0;
    scaled = std::clamp(scaled, F(-32768), F(32767));
    return static_cast<std::int32_t>(std::lrint(scaled));
}

template <typename F> std::int32_t fromFloat(F x) {
    return roundClamp16(x * F(32768));
}

// G.711 expansion to the 16-bit values telephone codecs use.
constexpr std::array<std::int16_t, 256> makeLawTable(bool aLaw) {
    std::array<std::int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int magnitude;
        bool negative;
        if (aLaw) {
            const int a = i ^ 0x55;
            const int segment = (a >> 4) & 7;
            magnitude = ((a & 0x0F) << 4) + 8;
            if (segment != 0)
                magnitude = (magnitude + 0x100) << (segment - 1);
            negative = (a & 0x80) == 0;
        } else {
            const int u = ~i & 0xFF;
            magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
            negative = (u & 0x80) != 0;
        }
        table[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(negative ? -magnitude : magnitude);
    }
    return table;
}

constexpr auto aLawTable = makeLawTable(true);
constexpr auto muLawTable = makeLawTable(false);

/// One loop per decoder: `right` is the offset of the second value in a
/// frame (0 for mono, which so lands on both channels).
template <typename Decode>
void decodeEach(const std::uint8_t* bytes, std::size_t frames, std::size_t frameBytes,
                std::size_t right, std::int32_t* outLeft, std::int32_t* outRight, Decode decode) {
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t* frame = bytes + i * frameBytes;
        outLeft[i] = decode(frame);
        outRight[i] = decode(frame + right);
    }
}

} // namespace

void decodeFrames(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                  std::int32_t* left, std::int32_t* right) {
    if (frames == 0)
        return;
    const bool big = format.bigEndian;
    if (format.encoding == Encoding::pcmS16 && format.channels == 2 && !big && littleEndianHost) {
        // The canonical layout: each value is the little-endian 16-bit
        // two's-complement number (signed high byte x 256 + low byte). The
        // word's low half is the first value only on a little-endian host;
        // elsewhere the general loop below does it.
        for (std::size_t i = 0; i < frames; ++i) {
            std::uint32_t word;
            std::memcpy(&word, bytes + 4 * i, 4);
            left[i] = static_cast<std::int16_t>(word & 0xFFFF);
            right[i] = static_cast<std::int16_t>(word >> 16);
        }
        return;
    }
    const std::size_t frameBytes = format.bytesPerFrame();
    const std::size_t second = format.channels > 1 ? format.bytesPerValue : 0;
    const auto run = [&](auto decode) {
        decodeEach(bytes, frames, frameBytes, second, left, right, decode);
    };
    switch (format.encoding) {
    case Encoding::pcmU8:
        run([](const std::uint8_t* p) { return (std::int32_t{p[0]} - 128) * 256; });
        break;
    case Encoding::pcmS16:
        run([big](const std::uint8_t* p) {
            return std::int32_t{static_cast<std::int16_t>(load<std::uint16_t>(p, big))};
        });
        break;
    case Encoding::pcmS24:
        // Rounded to the nearest 16-bit value rather than truncated, which
        // would add half a step of DC offset.
        run([big](const std::uint8_t* p) {
            const std::uint32_t b0 = p[big ? 2 : 0], b1 = p[1], b2 = p[big ? 0 : 2];
            const auto v = static_cast<std::int32_t>((b0 << 8) | (b1 << 16) | (b2 << 24)) >> 8;
            return clamp16((std::int64_t{v} + 128) >> 8);
        });
        break;
    case Encoding::pcmS32:
        run([big](const std::uint8_t* p) {
            const auto v = static_cast<std::int32_t>(load<std::uint32_t>(p, big));
            return clamp16((std::int64_t{v} + 0x8000) >> 16);
        });
        break;
    case Encoding::float32:
        run([big](const std::uint8_t* p) {
            return fromFloat(std::bit_cast<float>(load<std::uint32_t>(p, big)));
        });
        break;
    case Encoding::float64:
        run([big](const std::uint8_t* p) {
            return fromFloat(std::bit_cast<double>(load<std::uint64_t>(p, big)));
        });
        break;
    case Encoding::aLaw:
        run([](const std::uint8_t* p) { return std::int32_t{aLawTable[p[0]]}; });
        break;
    case Encoding::muLaw:
        run([](const std::uint8_t* p) { return std::int32_t{muLawTable[p[0]]}; });
        break;
    case Encoding::none:
        break;
    }
}

void encodeFrames(std::span<const std::int32_t> left, std::span<const std::int32_t> right,
                  std::uint8_t* out) {
    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint32_t word = static_cast<std::uint16_t>(left[i]) |
                                   std::uint32_t{static_cast<std::uint16_t>(right[i])} << 16;
        if constexpr (littleEndianHost) {
            std::memcpy(out + 4 * i, &word, 4);
        } else {
            for (std::size_t b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
}

#ifdef GORBLET_HAVE_SOXR

void resampleTo44100(sample::Channel& left, sample::Channel& right, std::uint32_t fromHz,
                     const std::string& name) {
    const std::size_t frames = left.size();
    const std::uint64_t expected = convertedFrames(frames, fromHz);

    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(fromHz, outputRateHz, 2, &error, &io, &quality, nullptr);
    if (error != nullptr)
        throw WavError("cannot resample " + name + ": " + error);
    struct Deleter {
        void operator()(soxr_t s) const { soxr_delete(s); }
    };
    const std::unique_ptr<soxr, Deleter> owner(resampler);

    // The resampler works in blocks through small interleaved buffers, so
    // the extra memory stays constant however long the recording is.
    constexpr std::size_t block = 16384;
    const std::size_t outBlock = static_cast<std::size_t>(convertedFrames(block, fromHz) + 64);
    std::vector<float> in(2 * block);
    std::vector<float> out(2 * outBlock);
    sample::Channel newLeft;
    sample::Channel newRight;
    newLeft.resize(static_cast<std::size_t>(expected));
    newRight.resize(static_cast<std::size_t>(expected));
    std::size_t written = 0;

    const auto drain = [&](std::size_t produced) {
        const std::size_t take = std::min<std::size_t>(produced, newLeft.size() - written);
        for (std::size_t i = 0; i < take; ++i) {
            newLeft[written + i] = roundClamp16(out[2 * i]);
            newRight[written + i] = roundClamp16(out[2 * i + 1]);
        }
        written += take;
    };

    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t count = std::min(block, frames - start);
        for (std::size_t i = 0; i < count; ++i) {
            in[2 * i] = static_cast<float>(left[start + i]);
            in[2 * i + 1] = static_cast<float>(right[start + i]);
        }
        std::size_t consumed = 0;
        while (consumed < count) {
            std::size_t used = 0;
            std::size_t produced = 0;
            error = soxr_process(resampler, in.data() + 2 * consumed, count - consumed, &used,
                                 out.data(), outBlock, &produced);
            if (error != nullptr)
                throw WavError("cannot resample " + name + ": " + error);
            drain(produced);
            consumed += used;
        }
    }
    // Flushing gives the tail that the filter still holds.
    for (;;) {
        std::size_t produced = 0;
        error = soxr_process(resampler, nullptr, 0, nullptr, out.data(), outBlock, &produced);
        if (error != nullptr)
            throw WavError("cannot resample " + name + ": " + error);
        if (produced == 0)
            break;
        drain(produced);
    }
    newLeft.resize(written);
    newRight.resize(written);
    left = std::move(newLeft);
    right = std::move(newRight);
}

#else

void resampleTo44100(sample::Channel&, sample::Channel&, std::uint32_t fromHz,
                     const std::string& name) {
    throw WavError(name + " has a sample rate of " + std::to_string(fromHz) +
                   " Hz and this build of gorblet cannot resample");
}

#endif

} // namespace gorblet_wav
