// Audio handed over in memory (by the Python module) for the streaming
// engine: converted by the WAV decoder, as a file of the same values would
// be, and kept in memory instead of a scratch file.

#include "wav/AudioInput.h"

#include "wav/WavInternal.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

    void stream(const std::function<void(std::span<const std::int16_t>)>& block,
                const std::string&) override {
        constexpr std::size_t block_frames = stream_block_frames;
        if (direct()) {
            const auto* values = static_cast<const std::int16_t*>(audio.values.get());
            for (std::uint64_t done = 0; done < audio.frames;) {
                const auto count = static_cast<std::size_t>(
                    std::min<std::uint64_t>(block_frames, audio.frames - done));
                block({values + 2 * done, 2 * count});
                done += count;
            }
            frameCount = static_cast<std::int64_t>(audio.frames);
            return;
        }
        converted.clear();
        decode([&](std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
            const std::size_t from = converted.size();
            converted.resize(from + 2 * left.size());
            // The low 16 bits, as the scratch file of a file input keeps.
            for (std::size_t i = 0; i < left.size(); ++i) {
                converted[from + 2 * i] = static_cast<std::int16_t>(left[i]);
                converted[from + 2 * i + 1] = static_cast<std::int16_t>(right[i]);
            }
            block({converted.data() + from, 2 * left.size()});
        });
        frameCount = static_cast<std::int64_t>(converted.size() / 2);
        // Only the converted frames are read from here on.
        audio.values.reset();
    }

    void read(std::int64_t first, std::size_t count, std::int16_t* out) const override {
        const std::int16_t* values =
            direct() ? static_cast<const std::int16_t*>(audio.values.get()) : converted.data();
        std::copy_n(values + 2 * first, 2 * count, out);
    }

protected:
    void decode(const FrameBlockSink& sink) override {
        gorblet_io::MemorySource source(
            {static_cast<const std::uint8_t*>(audio.values.get()), layout.dataBytes});
        gorblet_wav::decodeStream(source, layout, rateHz, name, sink);
    }

private:
    bool direct() const {
        return audio.type == MemoryAudio::Type::int16 && audio.channels == 2 &&
               audio.rateHz == rateHz;
    }

    MemoryAudio audio;
    gorblet_wav::WavLayout layout;
    std::vector<std::int16_t> converted;
};

} // namespace

std::unique_ptr<AudioInput> AudioInput::from_memory(std::string name, MemoryAudio audio,
                                                    std::uint32_t rateHz, std::uint64_t maxFrames) {
    return std::make_unique<MemoryInput>(std::move(name), std::move(audio), rateHz, maxFrames);
}
