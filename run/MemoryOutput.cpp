// An output that is an array of floats rather than a file: each value is
// what the file of the same format would hold, so a 32-bit float array
// equals the samples of the --bits 32f file of the same run.

#include "run/Output.h"

#include "scramble/Render.h"

namespace gorblet::run {

using namespace gorblet::scramble;

namespace {

class MemorySink : public AudioSink {
public:
    MemorySink(std::vector<float>& out, const OutputFormat& f, std::uint64_t frames)
        : target(out), format(f) {
        values.reserve(frames * f.channels);
    }

    void write(const float* v, std::size_t frames) override {
        add(frames, [v](std::size_t i) { return v[i]; });
    }
    // The output's values made in the same pass as their gain.
    void write_at_gain(float* v, std::size_t frames, unsigned, double gain) override {
        add(frames, [v, gain](std::size_t i) { return static_cast<float>(v[i] * gain); });
    }

    void write16(const std::int16_t* v, std::size_t frames) override {
        const std::size_t n = frames * format.channels;
        float* out = grow(n);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = v[i] / 32768.0f;
    }

    void commit() override { target = std::move(values); }

private:
    /// The values `value(i)` of `frames` frames, as the format holds them.
    template <typename Value> void add(std::size_t frames, Value value) {
        const std::size_t n = frames * format.channels;
        float* out = grow(n);
        switch (format.type) {
        case SampleType::pcm16:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = round16(value(i)) / 32768.0f;
            break;
        case SampleType::pcm24:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = static_cast<float>(round24(value(i))) / 8388608.0f;
            break;
        case SampleType::float32:
            for (std::size_t i = 0; i < n; ++i)
                out[i] = value(i) / 32768.0f;
            break;
        }
    }

    /// Room for `n` more values, filled by loops that vectorise.
    float* grow(std::size_t n) {
        const std::size_t at = values.size();
        values.resize(at + n);
        return values.data() + at;
    }

    std::vector<float>& target;
    OutputFormat format;
    std::vector<float> values;
};

} // namespace

std::unique_ptr<AudioSink> open_memory_sink(std::vector<float>& target, const OutputFormat& format,
                                            std::uint64_t frames) {
    return std::make_unique<MemorySink>(target, format, frames);
}

} // namespace gorblet::run
