// Audio handed over in memory (by the Python module) for the streaming
// engine: converted by the WAV decoder, as a file of the same values would
// be, into the scratch file of any converted input.

#include "wav/AudioInput.h"

#include "wav/WavInternal.h"

#include <bit>

namespace gorblet::wav {

namespace {

using gorblet::wav::Encoding;

// A value outside the four enumerators ends as Encoding::none, for which decode_stream() returns
// before it reads or sinks a frame.
Encoding encoding_of(MemoryAudio::Type type) {
    switch (type) {
    case MemoryAudio::Type::int16:
        return Encoding::pcm_s16;
    case MemoryAudio::Type::int32:
        return Encoding::pcm_s32;
    case MemoryAudio::Type::float32:
        return Encoding::float32;
    case MemoryAudio::Type::float64:
        return Encoding::float64;
    }
    return Encoding::none;
}

// Must agree with encoding_of(): this width sets the stride from frame to frame, while the
// encoding sets how many bytes are loaded. Both int32 and float32 take the final 4.
std::uint32_t bytes_of(MemoryAudio::Type type) {
    return type == MemoryAudio::Type::int16 ? 2 : type == MemoryAudio::Type::float64 ? 8 : 4;
}

class MemoryInput : public AudioInput {
public:
    // The initialiser list moves from audio_name and memory, so the body has to read name and
    // audio instead.
    MemoryInput(std::string audio_name, MemoryAudio memory, std::uint32_t rate,
                std::uint64_t max_frames)
        : AudioInput(std::move(audio_name), rate), audio(std::move(memory)) {
        gorblet::wav::check_input_shape(name, audio.channels, audio.rate_hz);
        // The values lie in the host's own byte order, so big_endian follows the host.
        // picked_channel stays 0: mono goes to both sides, and of more channels the first two are
        // decoded.
        layout.format = {encoding_of(audio.type), std::endian::native == std::endian::big,
                         audio.channels, audio.rate_hz, bytes_of(audio.type)};
        // With audio.finite set, check_finite() returns without scanning, and a NaN would decode
        // to 0 rather than throw.
        layout.format.finite_only = !audio.finite;
        // 1000 frames of stereo int16 give 1000 * (2 * 2) = 4000 bytes.
        layout.data_bytes = audio.frames * layout.format.bytes_per_frame();
        // The limit applies to frames after conversion: 88200 frames at 88200 Hz count as about
        // 44100 when rate_hz is 44100.
        if (gorblet::wav::converted_frames(audio.frames, audio.rate_hz, rate_hz) > max_frames)
            throw WavError(gorblet::wav::too_long(name, std::to_string(audio.frames), audio.rate_hz,
                                                  max_frames, rate_hz));
    }

    std::uint32_t file_rate_hz() const override { return audio.rate_hz; }
    std::uint64_t file_frames() const override { return audio.frames; }
    std::uint32_t file_channels() const override { return layout.format.channels; }
    bool deeper_than16_bits() const override { return layout.format.deeper_than16_bits(); }

protected:
    // Each call builds its own source over the same bytes and starts again from the first frame.
    void decode(const FrameBlockSink& sink) override {
        gorblet::io::MemorySource source(bytes());
        gorblet::wav::decode_stream(source, layout, rate_hz, name, sink);
    }
    void decode_float(const FloatBlockSink& sink) override {
        gorblet::io::MemorySource source(bytes());
        gorblet::wav::decode_stream_float(source, layout, rate_hz, name, sink);
    }

private:
    // A view into audio.values, valid only while this object holds them.
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(audio.values.get()),
                static_cast<std::size_t>(layout.data_bytes)};
    }

    MemoryAudio audio;
    gorblet::wav::WavLayout layout;
};

} // namespace

std::unique_ptr<AudioInput> AudioInput::from_memory(std::string name, MemoryAudio audio,
                                                    std::uint32_t rate_hz,
                                                    std::uint64_t max_frames) {
    return std::make_unique<MemoryInput>(std::move(name), std::move(audio), rate_hz, max_frames);
}

} // namespace gorblet::wav
