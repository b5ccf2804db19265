// An input kept in memory once streamed: what it hands on, in 16 bits or in
// float, is what is read back by position.

#include "wav/AudioInput.h"

#include <algorithm>
#include <stdexcept>

namespace gorblet::wav {

namespace {

// Sits between the wrapped input and the caller: each block that goes by is copied into a vector
// and passed on, and let_go() then drops the input. One pass fills either `values` or `as_float`,
// and whether `as_float` is empty decides which one is read back. As the input is gone after that
// pass, an instance can be streamed only once.
class HeldInput : public AudioInput {
public:
    // The path is read before `in` is moved, and the file's facts are copied into members because
    // they can still be asked for after the input has gone.
    HeldInput(std::unique_ptr<AudioInput> in, std::uint32_t at, bool with_means)
        : AudioInput(in->path(), at), input(std::move(in)), rate(input->file_rate_hz()),
          count(input->file_frames()), channel_count(input->file_channels()),
          deeper(input->deeper_than16_bits()), keep_means(with_means) {
        // What it is handed is kept here.
        input->keep_nothing();
        notes = input->warnings();
    }

    std::uint32_t file_rate_hz() const override { return rate; }
    std::uint64_t file_frames() const override { return count; }
    std::uint32_t file_channels() const override { return channel_count; }
    bool deeper_than16_bits() const override { return deeper; }
    bool holds_float() const override { return !as_float.empty(); }
    std::int64_t frames() const override {
        return static_cast<std::int64_t>((as_float.empty() ? values.size() : as_float.size()) / 2);
    }

    void stream(const std::function<void(std::span<const std::int16_t>)>& block,
                const std::string& scratch_folder) override {
        input->stream(
            [&](std::span<const std::int16_t> v) {
                // Copied because the span may view a buffer that is reused for the next block, as
                // in AudioInput::stream(). The vector can move as it grows, so pointers from
                // held_values() hold only once streaming is over.
                values.insert(values.end(), v.begin(), v.end());
                block(v);
            },
            scratch_folder);
        let_go();
    }
    void stream_float(const std::function<void(std::span<const float>)>& block,
                      const std::string& scratch_folder) override {
        input->stream_float(
            [&](std::span<const float> v) {
                as_float.insert(as_float.end(), v.begin(), v.end());
                block(v);
            },
            scratch_folder);
        let_go();
    }

    void read(std::int64_t first, std::size_t n, std::int16_t* out) const override {
        // Two values a frame: 3 frames from frame 10 on are values 20 to 25. The caller keeps
        // first + n within frames().
        std::copy_n(values.begin() + 2 * first, 2 * n, out);
    }
    void read_float(std::int64_t first, std::size_t n, float* out) const override {
        if (as_float.empty())
            std::copy_n(values.begin() + 2 * first, 2 * n, out);
        else
            std::copy_n(as_float.begin() + 2 * first, 2 * n, out);
    }
    const std::int16_t* held_values(std::int64_t first) const override {
        return values.empty() ? nullptr : values.data() + 2 * first;
    }
    const float* held_float_values(std::int64_t first) const override {
        return as_float.empty() ? nullptr : as_float.data() + 2 * first;
    }
    const float* held_means(std::int64_t first) const override {
        // One mean a frame, so `first` is not doubled as it is for the interleaved vectors.
        return means.empty() ? nullptr : means.data() + first;
    }

protected:
    // Never called: the input it holds decodes.
    void decode(const FrameBlockSink&) override { throw std::logic_error("decoded by its input"); }
    void decode_float(const FloatBlockSink&) override {
        throw std::logic_error("decoded by its input");
    }

private:
    /// The input and its scratch file, once all of it is here.
    void let_go() {
        // Fetched again, and before the reset, so that warnings added during streaming are kept.
        notes = input->warnings();
        input.reset();
        if (!keep_means)
            return;
        // As a mix that reads the frames works them out.
        const auto mean_of = [this](const auto& v) {
            means.resize(v.size() / 2);
            for (std::size_t i = 0; i < means.size(); ++i)
                means[i] = 0.5f * (static_cast<float>(v[2 * i]) + static_cast<float>(v[2 * i + 1]));
        };
        if (as_float.empty())
            mean_of(values);
        else
            mean_of(as_float);
    }

    // Must stay declared ahead of the members below that the constructor initialises from it.
    std::unique_ptr<AudioInput> input;
    std::uint32_t rate;
    std::uint64_t count;
    std::uint32_t channel_count;
    bool deeper;
    bool keep_means;
    std::vector<std::int16_t> values;
    std::vector<float> as_float;
    std::vector<float> means;
};

} // namespace

std::unique_ptr<AudioInput> AudioInput::held(std::unique_ptr<AudioInput> input,
                                             std::uint32_t rate_hz, bool means) {
    return std::make_unique<HeldInput>(std::move(input), rate_hz, means);
}

} // namespace gorblet::wav
