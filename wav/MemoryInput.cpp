// Audio handed over in memory (by the Python module) for the streaming
// engine: converted by the WAV decoder, as a file of the same values would
// be, into the scratch file of any converted input.

#include "wav/AudioInput.h"

#include "wav/WavInternal.h"

#include <bit>

namespace {

using gorblet_wav::Encoding;

Encoding encoding_of(MemoryAudio::Type type) {
    switch (type) {
    case MemoryAudio::Type::int16:
        return Encoding::pcmS16;
    case MemoryAudio::Type::int32:
        return Encoding::pcmS32;
    case MemoryAudio::Type::float32:
        return Encoding::float32;
    case MemoryAudio::Type::float64:
        return Encoding::float64;
    }
    return Encoding::none;
}

std::uint32_t bytes_of(MemoryAudio::Type type) {
    return type == MemoryAudio::Type::int16 ? 2 : type == MemoryAudio::Type::float64 ? 8 : 4;
}

class MemoryInput : public AudioInput {
public:
    MemoryInput(std::string audioName, MemoryAudio memory, std::uint32_t rate,
                std::uint64_t maxFrames)
        : AudioInput(std::move(audioName), rate), audio(std::move(memory)) {
        gorblet_wav::check_input_shape(name, audio.channels, audio.rateHz);
        layout.format = {encoding_of(audio.type), std::endian::native == std::endian::big,
                         audio.channels, audio.rateHz, bytes_of(audio.type)};
        layout.dataBytes = audio.frames * layout.format.bytesPerFrame();
        if (gorblet_wav::convertedFrames(audio.frames, audio.rateHz, rateHz) > maxFrames)
            throw WavError(gorblet_wav::too_long(name, std::to_string(audio.frames), audio.rateHz,
                                                 maxFrames, rateHz));
    }

    std::uint32_t fileRateHz() const override { return audio.rateHz; }
    std::uint64_t fileFrames() const override { return audio.frames; }
    std::uint32_t fileChannels() const override { return layout.format.channels; }
    bool deeperThan16Bits() const override { return layout.format.deeperThan16Bits(); }

protected:
    void decode(const FrameBlockSink& sink) override {
        gorblet_io::MemorySource source(bytes());
        gorblet_wav::decodeStream(source, layout, rateHz, name, sink);
    }
    void decodeFloat(const FloatBlockSink& sink) override {
        gorblet_io::MemorySource source(bytes());
        gorblet_wav::decodeStreamFloat(source, layout, rateHz, name, sink);
    }

private:
    std::span<const std::uint8_t> bytes() const {
        return {static_cast<const std::uint8_t*>(audio.values.get()), layout.dataBytes};
    }

    MemoryAudio audio;
    gorblet_wav::WavLayout layout;
};

} // namespace

std::unique_ptr<AudioInput> AudioInput::from_memory(std::string name, MemoryAudio audio,
                                                    std::uint32_t rateHz, std::uint64_t maxFrames) {
    return std::make_unique<MemoryInput>(std::move(name), std::move(audio), rateHz, maxFrames);
}
