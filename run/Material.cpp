#include "run/Material.h"

#include <algorithm>

namespace gorblet_run {

class Material::Source : public FrameSource {
public:
    explicit Source(const AudioInput& in) : input(in) {}
    std::int64_t frames() const override { return input.frames(); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        input.read(first, count, out);
    }
    bool holdsFloat() const override { return input.holdsFloat(); }
    void readFloat(std::int64_t first, std::size_t count, float* out) override {
        input.readFloat(first, count, out);
    }

private:
    const AudioInput& input;
};

std::int64_t Material::headerFrames(std::size_t i) const {
    return static_cast<std::int64_t>(inputs[i]->fileFrames() * std::uint64_t{rate} /
                                     std::max(1u, inputs[i]->fileRateHz()));
}

namespace {

/// Each input's warnings told as it is opened, before the next is tried.
std::vector<std::unique_ptr<AudioInput>> open_all(const std::vector<std::string>& paths,
                                                  const MaterialOptions& options,
                                                  Observer& observer) {
    std::vector<std::unique_ptr<AudioInput>> inputs;
    for (const std::string& path : paths) {
        inputs.push_back(AudioInput::open(path, static_cast<std::uint32_t>(options.rateHz),
                                          options.maxInputFrames, options.readers,
                                          options.inputChannel));
        for (const auto& warning : inputs.back()->warnings())
            observer.warning(warning);
        const std::uint32_t channels = inputs.back()->fileChannels();
        if (options.noteChannels && options.inputChannel == 0 && channels > 2)
            observer.warning(path + " has " + std::to_string(channels) +
                             " channels; only the first two are read (--input-channel C reads "
                             "channel C alone)");
    }
    return inputs;
}

} // namespace

Material::Material(const std::vector<std::string>& paths, const MaterialOptions& options,
                   Observer& observer)
    : Material(open_all(paths, options, observer), options, observer) {}

Material::Material(std::vector<std::unique_ptr<AudioInput>> opened, const MaterialOptions& options,
                   Observer& observer)
    : inputs(std::move(opened)) {
    rate = static_cast<std::uint32_t>(options.rateHz);
    if (options.opened)
        options.opened(*this);
    const bool full = options.resolution == Resolution::full ||
                      (options.resolution == Resolution::ofInputs &&
                       std::any_of(inputs.begin(), inputs.end(),
                                   [](const auto& input) { return input->deeperThan16Bits(); }));
    // Every input once, however many talkers read it.
    observer.began(Phase::removePauses);
    std::int64_t expected = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        expected += headerFrames(i);
    const int chunkFrames = Timing::at(options.rateHz).chunkFrames;
    std::int64_t scanned = 0;
    for (const auto& input : inputs) {
        const std::size_t noted = input->warnings().size();
        PauseScan scan(chunkFrames, options.silenceThreshold, options.measureEnergy);
        const auto block = [&](auto values) {
            scan.add(values);
            scanned += static_cast<std::int64_t>(values.size() / 2);
            observer.progress(Phase::removePauses, std::min(scanned, expected), expected);
        };
        // An input of 16-bit values at the output's rate has nothing finer
        // to keep.
        if (full && (input->deeperThan16Bits() || input->resampled()))
            input->streamFloat([&](std::span<const float> values) { block(values); },
                               options.scratchFolder);
        else
            input->stream([&](std::span<const std::int16_t> values) { block(values); },
                          options.scratchFolder);
        // What the decoder found on the way.
        for (std::size_t i = noted; i < input->warnings().size(); ++i)
            observer.warning(input->warnings()[i]);
        maps.push_back(scan.finish());
        sources.push_back(std::make_unique<Source>(*input));
    }
    observer.ended(Phase::removePauses);
}

} // namespace gorblet_run
