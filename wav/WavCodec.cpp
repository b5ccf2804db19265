// Conversion between the bytes of a data chunk and frames (16-bit or
// float). These loops run over hours of audio, so each encoding gets its own loop with the
// decoder inlined, free of branches the compiler cannot hoist: one job, long
// because every encoding is spelt out.

#include "wav/WavInternal.h"

#include "audio/bits.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#ifdef GORBLET_HAVE_SOXR
#include <soxr.h>
#endif

namespace gorblet::wav {

namespace {

constexpr bool little_endian_host = std::endian::native == std::endian::little;

/// An unsigned integer of the file's byte order.
template <typename T> T load(const std::uint8_t* p, bool big_endian) {
    // The test holds when the file's byte order is the host's own, and then the bytes are copied
    // as they lie. memcpy is used because `p` may sit at an odd address, where reading through a T
    // pointer would be undefined.
    if (big_endian != little_endian_host) {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // For the other order the value is built byte by byte. Big-endian bytes 12 34 (hex) in 16
    // bits: the first is shifted by 8, the second by 0, giving 0x1234.
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v = static_cast<T>(v | T{p[i]} << (8 * (big_endian ? sizeof(T) - 1 - i : i)));
    return v;
}

// Takes 64 bits so that callers can add their rounding term to a 32-bit value before the clamp
// without overflow.
std::int32_t clamp16(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

/// Rounds a value already on the 16-bit scale. Clamping before the
/// conversion keeps it defined for huge values; NaN becomes silence.
template <typename F> std::int32_t round_clamp16(F scaled) {
    if (!(scaled == scaled))
        return 0;
    scaled = std::clamp(scaled, F(-32768), F(32767));
    // lrint follows the current rounding mode, by default to nearest with halves to even, so 2.5
    // gives 2 and 3.5 gives 4.
    return static_cast<std::int32_t>(std::lrint(scaled));
}

// Full scale is 1.0: 0.5 becomes 16384 and -1.0 becomes -32768, while 1.0 itself scales to 32768
// and is clamped to 32767.
template <typename F> std::int32_t from_float(F x) {
    return round_clamp16(x * F(32768));
}

// G.711 expansion to the 16-bit values telephone codecs use.
constexpr std::array<std::int16_t, 256> make_law_table(bool a_law) {
    std::array<std::int16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        int magnitude;
        bool negative;
        if (a_law) {
            // XOR with 0x55 undoes the bit inversion of A-law. Byte 0xD5 gives 0x80: segment 0,
            // magnitude 8, sign bit set, so +8. Byte 0xAA gives 0xFF: (15 x 16 + 8 + 256) << 6 =
            // 32256, the largest value. Here a set sign bit means positive.
            const int a = i ^ 0x55;
            const int segment = (a >> 4) & 7;
            magnitude = ((a & 0x0F) << 4) + 8;
            // Segment 0 is linear and lacks the leading 0x100. From segment 2 on, each segment
            // doubles the step of the one before.
            if (segment != 0)
                magnitude = (magnitude + 0x100) << (segment - 1);
            negative = (a & 0x80) == 0;
        } else {
            // Mu-law stores all bits inverted, and the bias 0x84 is added before the shift and
            // taken off after it. Byte 0xFF gives u = 0 and the value 0; byte 0x00 gives u = 0xFF,
            // (120 + 132) << 7 = 32256, less 132 is 32124, made negative by the set sign bit.
            const int u = ~i & 0xFF;
            magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
            negative = (u & 0x80) != 0;
        }
        table[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(negative ? -magnitude : magnitude);
    }
    return table;
}

// Both tables are worked out at compile time, so decoding a G.711 byte is a single lookup.
constexpr auto a_law_table = make_law_table(true);
constexpr auto mu_law_table = make_law_table(false);

/// One loop per decoder: `right` is the offset of the second value in a
/// frame (0 for mono, which so lands on both channels).
template <typename Out, typename Decode>
void decode_each(const std::uint8_t* bytes, std::size_t frames, std::size_t frame_bytes,
                 std::size_t right, Out* out_left, Out* out_right, Decode decode) {
    for (std::size_t i = 0; i < frames; ++i) {
        // The step is a whole frame, so channels that are neither the first value nor the one at
        // `right` are passed over.
        const std::uint8_t* frame = bytes + i * frame_bytes;
        out_left[i] = decode(frame);
        out_right[i] = decode(frame + right);
    }
}

/// A float value on the 16-bit scale as the material keeps it.
template <typename F> float kept_float(F x) {
    // NaN compares unequal to itself and would pass through the clamp, so it is turned into
    // silence first.
    if (!(x == x))
        return 0;
    // The clamp is done in F, before the narrowing: a double too large for a float is brought into
    // range first, and infinities end at the bound.
    const F scaled =
        std::clamp(x * F(32768), F(-32768) * F(float_headroom), F(32768) * F(float_headroom));
    return static_cast<float>(scaled);
}

/// What the stored values become: 16-bit values, rounded, in 32 bits.
struct To16 {
    using Out = std::int32_t;
    static Out of16(std::int32_t v) { return v; }
    // Rounded to the nearest 16-bit value rather than truncated, which
    // would add half a step of DC offset.
    static Out of24(std::int32_t v) { return clamp16((std::int64_t{v} + 128) >> 8); }
    // Adding half a 16-bit step before the shift rounds to nearest: 0x18000, which is 1.5 steps,
    // gives 2. The largest input, 0x7FFFFFFF, rounds up to 32768, which is why the clamp is needed
    // even here.
    static Out of32(std::int32_t v) { return clamp16((std::int64_t{v} + 0x8000) >> 16); }
    template <typename F> static Out of_real(F x) { return from_float(x); }
};

/// Or float on the 16-bit scale, unrounded.
struct ToFloat {
    using Out = float;
    static Out of16(std::int32_t v) { return static_cast<float>(v); }
    // Exact: 24 bits fit a float's mantissa, and 256 is a power of two.
    static Out of24(std::int32_t v) { return static_cast<float>(v) / 256.0f; }
    // The conversion to float may round, since 32 bits exceed its 24-bit mantissa; dividing by a
    // power of two adds no further error. The largest input comes out as 32768.0, as nothing is
    // clamped here.
    static Out of32(std::int32_t v) { return static_cast<float>(v) / 65536.0f; }
    template <typename F> static Out of_real(F x) { return kept_float(x); }
};

/// Where in a frame the values read lie: the first's offset, and the
/// second's from it (0 for one channel, which so lands on both sides).
std::pair<std::size_t, std::size_t> read_offsets(const DataFormat& format) {
    // One channel picked goes to both sides: read twice where it lies.
    const std::size_t picked =
        format.picked_channel > 0 ? (format.picked_channel - 1) * format.bytes_per_value : 0;
    const std::size_t second =
        format.channels > 1 && format.picked_channel == 0 ? format.bytes_per_value : 0;
    return {picked, second};
}

/// The general loops of every encoding, into the values of `To`.
template <typename To>
void decode_all(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                typename To::Out* left, typename To::Out* right) {
    const bool big = format.big_endian;
    const std::size_t frame_bytes = format.bytes_per_frame();
    // Named apart: clang 14 lets no lambda capture a structured binding.
    const std::pair<std::size_t, std::size_t> offsets = read_offsets(format);
    const std::size_t picked = offsets.first;
    const std::size_t second = offsets.second;
    const auto run = [&](auto decode) {
        decode_each(bytes + picked, frames, frame_bytes, second, left, right, decode);
    };
    switch (format.encoding) {
    case Encoding::pcm_u8:
        run([](const std::uint8_t* p) { return To::of16((std::int32_t{p[0]} - 128) * 256); });
        break;
    case Encoding::pcm_s16:
        run([big](const std::uint8_t* p) {
            return To::of16(std::int32_t{static_cast<std::int16_t>(load<std::uint16_t>(p, big))});
        });
        break;
    case Encoding::pcm_s24:
        run([big](const std::uint8_t* p) {
            const std::uint32_t b0 = p[big ? 2 : 0], b1 = p[1], b2 = p[big ? 0 : 2];
            return To::of24(static_cast<std::int32_t>((b0 << 8) | (b1 << 16) | (b2 << 24)) >> 8);
        });
        break;
    case Encoding::pcm_s32:
        run([big](const std::uint8_t* p) {
            return To::of32(static_cast<std::int32_t>(load<std::uint32_t>(p, big)));
        });
        break;
    case Encoding::float32:
        run([big](const std::uint8_t* p) {
            return To::of_real(bit_cast<float>(load<std::uint32_t>(p, big)));
        });
        break;
    case Encoding::float64:
        run([big](const std::uint8_t* p) {
            return To::of_real(bit_cast<double>(load<std::uint64_t>(p, big)));
        });
        break;
    case Encoding::a_law:
        run([](const std::uint8_t* p) { return To::of16(a_law_table[p[0]]); });
        break;
    case Encoding::mu_law:
        run([](const std::uint8_t* p) { return To::of16(mu_law_table[p[0]]); });
        break;
    case Encoding::none:
        break;
    }
}

} // namespace

// `bytes` must hold `frames` whole frames, and `left` and `right` must each have room for `frames`
// values; nothing here checks it.
void decode_frames(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                   std::int32_t* left, std::int32_t* right) {
    if (frames == 0)
        return;
    if (format.encoding == Encoding::pcm_s16 && format.channels == 2 && !format.big_endian &&
        little_endian_host && format.picked_channel == 0) {
        // The canonical layout: each value is the little-endian 16-bit
        // two's-complement number (signed high byte x 256 + low byte). The
        // word's low half is the first value only on a little-endian host;
        // elsewhere the general loop does it.
        for (std::size_t i = 0; i < frames; ++i) {
            std::uint32_t word;
            std::memcpy(&word, bytes + 4 * i, 4);
            // Each half passes through int16_t to regain its sign. Bytes FF FF 00 80 load as
            // 0x8000FFFF: left is -1 and right -32768, the same as the general loop gives.
            left[i] = static_cast<std::int16_t>(word & 0xFFFF);
            right[i] = static_cast<std::int16_t>(word >> 16);
        }
        return;
    }
    decode_all<To16>(bytes, frames, format, left, right);
}

void decode_frames_float(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                         float* left, float* right) {
    decode_all<ToFloat>(bytes, frames, format, left, right);
}

void check_finite(const std::uint8_t* bytes, std::size_t frames, const DataFormat& format,
                  std::uint64_t first_frame, const std::string& name) {
    if (!format.finite_only ||
        (format.encoding != Encoding::float32 && format.encoding != Encoding::float64))
        return;
    const bool wide = format.encoding == Encoding::float64;
    const bool big = format.big_endian;
    const std::size_t frame_bytes = format.bytes_per_frame();
    // The values decode_all reads, and only those.
    const auto [first, second] = read_offsets(format);
    for (std::size_t i = 0; i < frames; ++i) {
        for (const std::size_t at : {first, first + second}) {
            const std::uint8_t* p = bytes + i * frame_bytes + at;
            const bool finite = wide ? std::isfinite(bit_cast<double>(load<std::uint64_t>(p, big)))
                                     : std::isfinite(bit_cast<float>(load<std::uint32_t>(p, big)));
            if (!finite)
                throw WavError("cannot read " + name + ": frame " +
                               std::to_string(first_frame + i) +
                               " holds a value that is not a finite number (an infinity or NaN)");
        }
    }
}

// `out` needs 4 bytes for each frame, and `right` must be at least as long as `left`, whose length
// sets the count.
void encode_frames(std::span<const std::int32_t> left, std::span<const std::int32_t> right,
                   std::uint8_t* out) {
    const std::size_t frames = left.size();
    for (std::size_t i = 0; i < frames; ++i) {
        // The values must already lie in the 16-bit range, for the cast keeps the low 16 bits and
        // does not clamp. It also stops a negative left value from spreading its sign bits over
        // the right half: left -1 and right 1 make 0x0001FFFF, written as FF FF 01 00.
        const std::uint32_t word = static_cast<std::uint16_t>(left[i]) |
                                   std::uint32_t{static_cast<std::uint16_t>(right[i])} << 16;
        if constexpr (little_endian_host) {
            std::memcpy(out + 4 * i, &word, 4);
        } else {
            for (std::size_t b = 0; b < 4; ++b)
                out[4 * i + b] = static_cast<std::uint8_t>(word >> (8 * b));
        }
    }
}

// The resampler takes its input in blocks of this many frames, however the
// caller hands it over: its output depends on nothing but the audio.
constexpr std::size_t resample_block = decode_block_frames;

#ifdef GORBLET_HAVE_SOXR

// What a resampler carries between calls. `in` and `out` hold interleaved stereo, two floats a
// frame, while `out_block` and `pending` count frames. Only one pair of channel buffers gets
// sized, according to the kind of sink in use.
struct Resampler::State {
    struct Deleter {
        void operator()(soxr_t s) const { soxr_delete(s); }
    };
    std::unique_ptr<soxr, Deleter> resampler;
    std::string name;
    std::size_t out_block = 0;
    std::vector<float> in;
    std::vector<float> out;
    std::size_t pending = 0; // frames waiting in `in`
    // The most frames the sinks may receive over the whole stream; `written` counts those already
    // handed on and does not pass it.
    std::uint64_t expected = 0;
    std::uint64_t written = 0;
    sample::Channel left;
    sample::Channel right;
    std::vector<float> left_float;
    std::vector<float> right_float;
};

// `input_frames` may be an upper bound instead of the true count, as it is for a stream of unknown
// length; it serves only to cap the output.
Resampler::Resampler(std::uint32_t from_hz, std::uint32_t to_hz, std::uint64_t input_frames,
                     const std::string& name)
    : state(std::make_unique<State>()) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    state->resampler.reset(soxr_create(from_hz, to_hz, 2, &error, &io, &quality, nullptr));
    if (error != nullptr)
        throw WavError("cannot resample " + name + ": " + error);
    state->name = name;
    // Room for what a full input block converts to, with 64 frames to spare. A full buffer loses
    // nothing, since run() and flush() call again for the rest.
    state->out_block =
        static_cast<std::size_t>(converted_frames(resample_block, from_hz, to_hz) + 64);
    state->in.resize(2 * resample_block);
    state->out.resize(2 * state->out_block);
    state->expected = converted_frames(input_frames, from_hz, to_hz);
}

Resampler::~Resampler() = default;

namespace {

/// An Emit that hands the resampled frames of `out` to `sink`, each side
/// made by `convert` into `left` and `right`, which hold a block of `block`
/// frames.
template <class Values, class Sink, class Convert>
std::function<void(std::size_t)> deinterleaving(const std::vector<float>& out, Values& left,
                                                Values& right, std::size_t block, const Sink& sink,
                                                Convert convert) {
    left.resize(block);
    right.resize(block);
    return [&out, &left, &right, &sink, convert](std::size_t frames) {
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = convert(out[2 * i]);
            right[i] = convert(out[2 * i + 1]);
        }
        sink({left.data(), frames}, {right.data(), frames});
    };
}

} // namespace

Resampler::Emit Resampler::rounded(const FrameBlockSink& sink) {
    State& s = *state;
    return deinterleaving(s.out, s.left, s.right, s.out_block, sink,
                          [](float v) { return round_clamp16(v); });
}

Resampler::Emit Resampler::unrounded(const FloatBlockSink& sink) {
    State& s = *state;
    return deinterleaving(s.out, s.left_float, s.right_float, s.out_block, sink,
                          [](float v) { return v; });
}

// Cuts the output to the expected length. With 1000 frames expected and 990 written, 16 produced
// frames give 10 to the sink; later ones are dropped without calling it. The subtraction cannot
// wrap, as `written` grows by no more than what was left.
void Resampler::drain(std::size_t produced, const Emit& emit) {
    State& s = *state;
    const auto take =
        static_cast<std::size_t>(std::min<std::uint64_t>(produced, s.expected - s.written));
    s.written += take;
    if (take > 0)
        emit(take);
}

void Resampler::run(std::size_t frames, const Emit& emit) {
    State& s = *state;
    std::size_t consumed = 0;
    while (consumed < frames) {
        std::size_t used = 0;
        std::size_t produced = 0;
        // soxr may take fewer frames than offered when the output buffer fills, so the loop offers
        // the remainder again. The output has to be drained before the next call, which writes
        // over it.
        const soxr_error_t error =
            soxr_process(s.resampler.get(), s.in.data() + 2 * consumed, frames - consumed, &used,
                         s.out.data(), s.out_block, &produced);
        if (error != nullptr)
            throw WavError("cannot resample " + s.name + ": " + error);
        drain(produced, emit);
        consumed += used;
    }
}

// Gathers frames until a full block is ready, so that soxr sees the same block edges however the
// pushes were cut. With 10 places left in the block, a push of 25 frames fills it, runs it and
// leaves 15 waiting. `right` must be as long as `left`.
template <typename Value>
void Resampler::feed(std::span<const Value> left, std::span<const Value> right, const Emit& emit) {
    State& s = *state;
    for (std::size_t i = 0; i < left.size();) {
        const std::size_t take = std::min(left.size() - i, resample_block - s.pending);
        for (std::size_t k = 0; k < take; ++k) {
            s.in[2 * (s.pending + k)] = static_cast<float>(left[i + k]);
            s.in[2 * (s.pending + k) + 1] = static_cast<float>(right[i + k]);
        }
        s.pending += take;
        i += take;
        if (s.pending == resample_block) {
            run(s.pending, emit);
            s.pending = 0;
        }
    }
}

// May return without calling the sink, as frames wait until a block is full; finish() delivers
// what remains.
void Resampler::push(std::span<const std::int32_t> left, std::span<const std::int32_t> right,
                     const FrameBlockSink& sink) {
    feed(left, right, rounded(sink));
}

void Resampler::push(std::span<const float> left, std::span<const float> right,
                     const FloatBlockSink& sink) {
    feed(left, right, unrounded(sink));
}

// Frames still waiting must go in first, because the calls with null input tell soxr that the
// input has ended. Nothing can be pushed after this.
void Resampler::flush(const Emit& emit) {
    State& s = *state;
    if (s.pending > 0) {
        run(s.pending, emit);
        s.pending = 0;
    }
    // Flushing gives the tail that the filter still holds.
    for (;;) {
        std::size_t produced = 0;
        const soxr_error_t error = soxr_process(s.resampler.get(), nullptr, 0, nullptr,
                                                s.out.data(), s.out_block, &produced);
        if (error != nullptr)
            throw WavError("cannot resample " + s.name + ": " + error);
        // The end is reached when soxr yields nothing more, not when the expected count is met;
        // drain() discards the surplus.
        if (produced == 0)
            break;
        drain(produced, emit);
    }
}

// Needed once after the last push, or the waiting frames and the tail of the filter would be lost.
void Resampler::finish(const FrameBlockSink& sink) {
    flush(rounded(sink));
}

void Resampler::finish(const FloatBlockSink& sink) {
    flush(unrounded(sink));
}

#else

// Empty, but defined so that the owning pointer can be destroyed in a build without soxr.
struct Resampler::State {};

// Throws in every case, so no Resampler exists in this build and the empty methods below are there
// only to be linked against.
Resampler::Resampler(std::uint32_t from_hz, std::uint32_t, std::uint64_t, const std::string& name) {
    throw WavError(name + " has a sample rate of " + std::to_string(from_hz) +
                   " Hz and this build of gorblet cannot resample");
}

Resampler::~Resampler() = default;

void Resampler::push(std::span<const std::int32_t>, std::span<const std::int32_t>,
                     const FrameBlockSink&) {}
void Resampler::push(std::span<const float>, std::span<const float>, const FloatBlockSink&) {}
void Resampler::finish(const FrameBlockSink&) {}
void Resampler::finish(const FloatBlockSink&) {}

#endif

namespace {

/// decode_stream() in values of `Value`, decoded by `decode`.
template <typename Value, typename Sink, typename Decode>
void decode_stream_as(gorblet::io::ByteSource& source, const WavLayout& layout,
                      std::uint32_t rate_hz, const std::string& name, const Sink& sink,
                      Decode decode) {
    const DataFormat& format = layout.format;
    const std::uint64_t frames = format.encoding == Encoding::none ? 0 : layout.frames();
    if (frames == 0)
        return;
    const std::size_t frame_bytes = format.bytes_per_frame();
    std::unique_ptr<Resampler> resampler;
    if (format.sample_rate_hz != rate_hz)
        resampler = std::make_unique<Resampler>(format.sample_rate_hz, rate_hz, frames, name);

    constexpr std::size_t block = decode_block_frames;
    ByteBuffer bytes;
    bytes.resize(block * frame_bytes);
    std::vector<Value> left(block);
    std::vector<Value> right(block);
    for (std::uint64_t done = 0; done < frames;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(block, frames - done));
        const std::size_t want = count * frame_bytes;
        if (source.read_at(layout.data_offset + done * frame_bytes, bytes.data(), want) != want)
            throw WavError("cannot read " + name + ": it shrank while being read");
        check_finite(bytes.data(), count, format, done, name);
        decode(bytes.data(), count, format, left.data(), right.data());
        const std::span<const Value> l(left.data(), count), r(right.data(), count);
        if (resampler)
            resampler->push(l, r, sink);
        else
            sink(l, r);
        done += count;
    }
    if (resampler)
        resampler->finish(sink);
}

} // namespace

void decode_stream(gorblet::io::ByteSource& source, const WavLayout& layout, std::uint32_t rate_hz,
                   const std::string& name, const FrameBlockSink& sink) {
    decode_stream_as<std::int32_t>(source, layout, rate_hz, name, sink, decode_frames);
}

void decode_stream_float(gorblet::io::ByteSource& source, const WavLayout& layout,
                         std::uint32_t rate_hz, const std::string& name,
                         const FloatBlockSink& sink) {
    decode_stream_as<float>(source, layout, rate_hz, name, sink, decode_frames_float);
}

} // namespace gorblet::wav
