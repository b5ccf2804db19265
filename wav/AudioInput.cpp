#include "wav/AudioInput.h"

#include "wav/WavInternal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

constexpr bool little_endian_host = std::endian::native == std::endian::little;

/// Stored values are little-endian; on other hosts they are turned round.
void to_host(std::int16_t* values, std::size_t count) {
    if constexpr (!little_endian_host) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(values[i]);
            values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> 8 | v << 8));
        }
    }
}

/// A WAV file, through the program's own reader.
class WavInput : public AudioInput {
public:
    WavInput(InputFile opened, std::uint32_t rate, std::uint64_t maxFrames)
        : AudioInput(std::move(opened), rate) {
        gorblet_io::FileSource source(*file);
        layout = gorblet_wav::parseLayout(source, file->path(), maxFrames, rate);
        notes = layout.warnings;
    }

    std::uint32_t fileRateHz() const override { return layout.format.sampleRateHz; }
    std::uint64_t fileFrames() const override { return layout.frames(); }
    std::uint32_t fileChannels() const override { return layout.format.channels; }
    bool deeperThan16Bits() const override { return layout.format.deeperThan16Bits(); }

protected:
    std::int64_t directOffset() const override {
        const gorblet_wav::DataFormat& f = layout.format;
        const bool direct = f.encoding == gorblet_wav::Encoding::pcmS16 && !f.bigEndian &&
                            f.channels == 2 && f.sampleRateHz == rateHz && picked == 0;
        return direct ? static_cast<std::int64_t>(layout.dataOffset) : -1;
    }
    void decode(const FrameBlockSink& sink) override {
        gorblet_io::FileSource source(*file);
        layout.format.pickedChannel = picked;
        gorblet_wav::decodeStream(source, layout, rateHz, file->path(), sink);
    }
    void decodeFloat(const FloatBlockSink& sink) override {
        gorblet_io::FileSource source(*file);
        layout.format.pickedChannel = picked;
        gorblet_wav::decodeStreamFloat(source, layout, rateHz, file->path(), sink);
    }

private:
    gorblet_wav::WavLayout layout;
};

bool is_wav(const InputFile& file) {
    std::uint8_t head[12] = {};
    const std::size_t got = file.readAt(0, head, sizeof head);
    return gorblet_wav::wav_container({head, got}) != gorblet_wav::WavContainer::none;
}

} // namespace

std::unique_ptr<AudioInput> open_with_sndfile(InputFile opened, std::uint32_t rateHz,
                                              std::uint64_t maxFrames);

std::unique_ptr<AudioInput> AudioInput::open(const std::string& path, std::uint32_t rateHz,
                                             std::uint64_t maxFrames, InputReaders readers,
                                             std::uint32_t channel) {
    // Opened once and handed on, so that what is read is the file looked at.
    InputFile file(path);
    std::unique_ptr<AudioInput> input =
        readers == InputReaders::any && !is_wav(file)
            ? open_with_sndfile(std::move(file), rateHz, maxFrames)
            : std::make_unique<WavInput>(std::move(file), rateHz, maxFrames);
    if (channel > input->fileChannels())
        throw WavError(path + " has " + std::to_string(input->fileChannels()) +
                       (input->fileChannels() == 1 ? " channel" : " channels") +
                       ", so no channel " + std::to_string(channel) + " to read");
    input->picked = channel;
    return input;
}

AudioInput::AudioInput(InputFile opened, std::uint32_t rate)
    : name(opened.path()), file(std::move(opened)), rateHz(rate) {}

AudioInput::AudioInput(std::string audioName, std::uint32_t rate)
    : name(std::move(audioName)), rateHz(rate) {}

AudioInput::~AudioInput() = default;

void AudioInput::stream(const std::function<void(std::span<const std::int16_t>)>& block,
                        const std::string& scratchFolder) {
    constexpr std::size_t block_frames = stream_block_frames;
    std::vector<std::int16_t> values(2 * block_frames);
    const std::int64_t offset = directOffset();
    if (offset >= 0) {
        const std::uint64_t frames = fileFrames();
        for (std::uint64_t done = 0; done < frames;) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, frames - done));
            if (file->readAt(static_cast<std::uint64_t>(offset) + 4 * done, values.data(),
                             4 * count) != 4 * count)
                throw FileError("cannot read " + name + ": it shrank while being read");
            to_host(values.data(), 2 * count);
            block({values.data(), 2 * count});
            done += count;
        }
        frameCount = static_cast<std::int64_t>(frames);
        return;
    }
    scratch = std::make_unique<ScratchFile>(scratchFolder);
    std::vector<std::uint8_t> bytes;
    decode([&](std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
        bytes.resize(4 * left.size());
        gorblet_wav::encodeFrames(left, right, bytes.data());
        scratch->append(bytes.data(), bytes.size());
        values.resize(2 * left.size());
        std::memcpy(values.data(), bytes.data(), bytes.size());
        to_host(values.data(), values.size());
        block(values);
    });
    frameCount = static_cast<std::int64_t>(scratch->size() / 4);
}

void AudioInput::streamFloat(const std::function<void(std::span<const float>)>& block,
                             const std::string& scratchFolder) {
    // Kept in the host's own order: the scratch file is read by no one else.
    scratch = std::make_unique<ScratchFile>(scratchFolder);
    floats = true;
    std::vector<float> values;
    decodeFloat([&](std::span<const float> left, std::span<const float> right) {
        values.resize(2 * left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            values[2 * i] = left[i];
            values[2 * i + 1] = right[i];
        }
        scratch->append(values.data(), values.size() * sizeof(float));
        block(values);
    });
    frameCount = static_cast<std::int64_t>(scratch->size() / (2 * sizeof(float)));
}

void AudioInput::readFloat(std::int64_t first, std::size_t count, float* out) const {
    if (!floats) {
        std::vector<std::int16_t> values(2 * count);
        read(first, count, values.data());
        std::copy(values.begin(), values.end(), out);
        return;
    }
    const std::size_t bytes = 2 * sizeof(float) * count;
    if (scratch->readAt(2 * sizeof(float) * static_cast<std::uint64_t>(first), out, bytes) != bytes)
        throw FileError("cannot read " + name + ": it shrank while being read");
}

void AudioInput::read(std::int64_t first, std::size_t count, std::int16_t* out) const {
    assert(!floats);
    const std::size_t bytes = 4 * count;
    const auto at = 4 * static_cast<std::uint64_t>(first);
    const std::int64_t offset = directOffset();
    const std::size_t got = scratch
                                ? scratch->readAt(at, out, bytes)
                                : file->readAt(static_cast<std::uint64_t>(offset) + at, out, bytes);
    if (got != bytes)
        throw FileError("cannot read " + name + ": it shrank while being read");
    to_host(out, 2 * count);
}
