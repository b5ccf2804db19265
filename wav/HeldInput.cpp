// An input kept in memory once streamed: what it hands on, in 16 bits or in
// float, is what is read back by position.

#include "wav/AudioInput.h"

#include <algorithm>
#include <stdexcept>

namespace {

class HeldInput : public AudioInput {
public:
    HeldInput(std::unique_ptr<AudioInput> in, std::uint32_t at)
        : AudioInput(in->path(), at), input(std::move(in)), rate(input->fileRateHz()),
          count(input->fileFrames()), channelCount(input->fileChannels()),
          deeper(input->deeperThan16Bits()) {
        notes = input->warnings();
    }

    std::uint32_t fileRateHz() const override { return rate; }
    std::uint64_t fileFrames() const override { return count; }
    std::uint32_t fileChannels() const override { return channelCount; }
    bool deeperThan16Bits() const override { return deeper; }
    bool holdsFloat() const override { return !asFloat.empty(); }
    std::int64_t frames() const override {
        return static_cast<std::int64_t>((asFloat.empty() ? values.size() : asFloat.size()) / 2);
    }

    void stream(const std::function<void(std::span<const std::int16_t>)>& block,
                const std::string& scratchFolder) override {
        input->stream(
            [&](std::span<const std::int16_t> v) {
                values.insert(values.end(), v.begin(), v.end());
                block(v);
            },
            scratchFolder);
        let_go();
    }
    void streamFloat(const std::function<void(std::span<const float>)>& block,
                     const std::string& scratchFolder) override {
        input->streamFloat(
            [&](std::span<const float> v) {
                asFloat.insert(asFloat.end(), v.begin(), v.end());
                block(v);
            },
            scratchFolder);
        let_go();
    }

    void read(std::int64_t first, std::size_t n, std::int16_t* out) const override {
        std::copy_n(values.begin() + 2 * first, 2 * n, out);
    }
    void readFloat(std::int64_t first, std::size_t n, float* out) const override {
        if (asFloat.empty())
            std::copy_n(values.begin() + 2 * first, 2 * n, out);
        else
            std::copy_n(asFloat.begin() + 2 * first, 2 * n, out);
    }

protected:
    // Never called: the input it holds decodes.
    void decode(const FrameBlockSink&) override { throw std::logic_error("decoded by its input"); }
    void decodeFloat(const FloatBlockSink&) override {
        throw std::logic_error("decoded by its input");
    }

private:
    /// The input and its scratch file, once all of it is here.
    void let_go() {
        notes = input->warnings();
        input.reset();
    }

    std::unique_ptr<AudioInput> input;
    std::uint32_t rate;
    std::uint64_t count;
    std::uint32_t channelCount;
    bool deeper;
    std::vector<std::int16_t> values;
    std::vector<float> asFloat;
};

} // namespace

std::unique_ptr<AudioInput> AudioInput::held(std::unique_ptr<AudioInput> input,
                                             std::uint32_t rateHz) {
    return std::make_unique<HeldInput>(std::move(input), rateHz);
}
