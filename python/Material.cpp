#include "Material.h"

#include "app/cli.h"
#include "app/options.h"
#include "run/Output.h"
#include "run/RunInternal.h"
#include "run/run.h"
#include "scramble/Pauses.h"

#include <charconv>
#include <filesystem>
#include <random>
#include <system_error>

namespace {

/// Hears only what a run read past.
class Notes : public Observer {
public:
    void warning(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

} // namespace

std::string number_text(double value) {
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

Material::Material(const std::vector<MaterialInput>& inputs, int rateHz, int channels,
                   const std::optional<std::string>& threshold)
    : rate(rateHz), channelCount(channels), thresholdText(threshold) {
    // The rate, channels and threshold checked as the command line does.
    std::vector<std::string> args = baseArgs();
    args.insert(args.end(), {"--", "material"});
    const Options options = parse_options(args);
    if (inputs.empty())
        throw UsageError("a material needs at least one input");

    const auto at = static_cast<std::uint32_t>(rate);
    const std::string scratch = std::filesystem::temp_directory_path().string();
    for (const MaterialInput& input : inputs) {
        const std::unique_ptr<AudioInput> opened =
            input.audio
                ? AudioInput::from_memory(input.name, *input.audio, at, max_stream_input_frames)
                : AudioInput::open(input.name, at, max_stream_input_frames);
        notes.insert(notes.end(), opened->warnings().begin(), opened->warnings().end());
        auto frames = std::make_shared<std::vector<std::int16_t>>();
        PauseScan scan(Timing::at(rate).chunkFrames, options.threshold, false);
        opened->stream(
            [&](std::span<const std::int16_t> values) {
                frames->insert(frames->end(), values.begin(), values.end());
                scan.add(values);
            },
            scratch);
        const std::int64_t kept = scan.finish().frames();
        if (kept == 0)
            throw gorblet_run::no_material(input.name, opened->frames());
        held.push_back({input.name, std::move(frames), kept});
    }
}

std::vector<std::string> Material::baseArgs() const {
    std::vector<std::string> args = {"--rate", std::to_string(rate), "--channels",
                                     std::to_string(channelCount)};
    if (thresholdText)
        args.insert(args.end(), {"--threshold", *thresholdText});
    return args;
}

Babble Material::babble(const BabbleSettings& s) const {
    Babble babble;
    babble.seed = s.seed ? 0 : std::random_device()();
    std::vector<std::string> args = baseArgs();
    args.insert(args.end(), {"--bits", "32f", "--length", number_text(s.seconds), "--seed",
                             s.seed ? std::to_string(*s.seed) : std::to_string(babble.seed),
                             "--intelligibility", std::to_string(s.intelligibility), "--fade",
                             number_text(s.fadeMs), "--spread", number_text(s.spread)});
    if (s.talkers)
        args.insert(args.end(), {"--talkers", std::to_string(*s.talkers)});
    if (s.level == BabbleSettings::Level::given)
        args.insert(args.end(), {"--level", number_text(s.levelDb)});
    if (s.lufs)
        args.insert(args.end(), {"--lufs", number_text(*s.lufs)});
    if (s.loop)
        args.push_back("--loop");
    if (s.loopFadeMs)
        args.insert(args.end(), {"--loop-fade", number_text(*s.loopFadeMs)});
    args.push_back("--");
    for (const Held& h : held)
        args.push_back(h.name);
    Options options = parse_options(args);
    if (s.level == BabbleSettings::Level::unchanged)
        options.levelDb.reset();
    if (s.threads < 1 || s.threads > 64)
        throw UsageError("threads takes a whole number from 1 to 64, not " +
                         std::to_string(s.threads));
    babble.seed = *options.seed;

    Request request = request_of(options, babble.seed);
    request.output.clear();
    request.editListComments.clear();
    request.sync = false;
    request.threads = s.threads;
    request.openInput = [this](std::size_t i, std::uint32_t rateHz, std::uint64_t maxFrames) {
        const Held& h = held[i];
        // The frames shared, not copied: the pointer keeps them alive.
        const std::shared_ptr<const void> values(h.frames, h.frames->data());
        return AudioInput::from_memory(h.name,
                                       {values, MemoryAudio::Type::int16, 2,
                                        static_cast<std::uint32_t>(rate), h.frames->size() / 2},
                                       rateHz, maxFrames);
    };
    request.openSink = [&babble](const OutputFormat& format, std::uint64_t frames) {
        return gorblet_run::open_memory_sink(babble.values, format, frames);
    };
    Notes observer;
    const Result result = run(request, observer);
    babble.frames = result.outputFrames;
    babble.warnings = std::move(observer.lines);
    return babble;
}

std::vector<std::string> Material::names() const {
    std::vector<std::string> out;
    for (const Held& h : held)
        out.push_back(h.name);
    return out;
}

std::vector<std::int64_t> Material::frames() const {
    std::vector<std::int64_t> out;
    for (const Held& h : held)
        out.push_back(static_cast<std::int64_t>(h.frames->size() / 2));
    return out;
}

std::vector<std::int64_t> Material::keptFrames() const {
    std::vector<std::int64_t> out;
    for (const Held& h : held)
        out.push_back(h.kept);
    return out;
}
