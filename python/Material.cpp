/*
 * Turns a caller's typed settings into name and text pairs, has the command line's option code
 * parse them, and runs the engine on the result with its output going into vectors in memory. The
 * constructor decodes and scans the inputs once, and babble and add_babble then only read that
 * scanned material. Each of those two calls starts from base_settings, appends its own pairs,
 * passes them through settled and changes the parsed request before the run. Seed, sinks and
 * observer are local to a call, so calls share no state that they change.
 */
#include "Material.h"

#include "app/options.h"
#include "run/MaterialCache.h"
#include "run/Onto.h"
#include "run/Output.h"
#include "run/Run.h"
#include "run/RunInternal.h"
#include "scramble/PortableRandom.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <random>
#include <system_error>

namespace gorblet::python {

using namespace gorblet::app;
using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

/// Hears only what a run read past.
class Notes : public Observer {
public:
    // Lines stay in the order they were reported, and the caller moves or copies them out after
    // the run.
    void warning(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

} // namespace

std::string number_text(double value) {
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest ones need over 320 places after it. Both fit in 400 characters with a sign. For
    // example, 1e21 becomes a 1 with 21 zeros and 0.1 stays "0.1".
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // to_chars writes no terminating null, so the string is built from the range up to `end`.
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

Material::Material(const std::vector<MaterialInput>& inputs, int rate_hz, int channels,
                   const std::optional<std::string>& threshold, int bank_voices, double voice_range)
    : rate(rate_hz), channel_count(channels), threshold_text(threshold), bank(bank_voices),
      bank_range(voice_range) {
    // The rate, channels and threshold checked as the command line does.
    const Options options = options_of(base_settings(), {"material"});
    // Comes after the settings check, so with a bad rate and no inputs the rate is what gets
    // reported.
    if (inputs.empty())
        throw UsageError("a material needs at least one input");

    const auto at = static_cast<std::uint32_t>(rate);
    std::vector<std::unique_ptr<AudioInput>> opened;
    for (const MaterialInput& input : inputs) {
        opened.push_back(AudioInput::held(
            input.audio
                ? AudioInput::from_memory(input.name, *input.audio, at, max_stream_input_frames)
                : AudioInput::open(input.name, at, max_stream_input_frames),
            // A mono babble mixes each input's mean of its two channels.
            at, channels == 1));
        // Copied out here because the readers are moved into the material below.
        notes.insert(notes.end(), opened.back()->warnings().begin(),
                     opened.back()->warnings().end());
        // settled passes these names to options_of as the inputs of every later call, so they must
        // be in place, one per input and in input order, before babble or add_babble runs.
        input_names.push_back(input.name);
    }
    gorblet::run::MaterialOptions scanning;
    scanning.rate_hz = rate;
    scanning.silence_threshold = options.request.silence_threshold;
    // Every babble mixes talkers at their common RMS, so it is measured
    // whatever the count.
    scanning.measure_energy = true;
    // As the command line keeps them for the 32-bit float output babble is.
    scanning.resolution = gorblet::run::Resolution::full;
    // The parsed values are used from here on, not the raw `bank` and `bank_range`, so the scan
    // and the later runs go by the same reading of the settings.
    const auto& render = options.request.streaming->render;
    if (render.voice_bank > 0) {
        scanning.voice_bank = render.voice_bank;
        scanning.voice_range = {render.voices, render.formants};
        // A bank too large for memory goes where the system keeps
        // temporary files.
        scanning.scratch_folder = std::filesystem::temp_directory_path().string();
    }
    // Held in memory as it is decoded: no scratch file of it is written.
    Notes scan;
    material = std::make_unique<const gorblet::run::Material>(std::move(opened), scanning, scan);
    notes.insert(notes.end(), scan.lines.begin(), scan.lines.end());
    // An input can decode well and still have nothing left once its pauses are out, say one wholly
    // under the threshold. Throwing here means that no Material exists with an empty input, and
    // the runs need not look for one.
    for (std::size_t i = 0; i < material->size(); ++i)
        if (material->pause_free(i).frames() == 0)
            throw gorblet::run::no_material(material->path(i), material->input_frames(i));
}

// The constructor calls this before `material` and `input_names` are filled, so it may read only
// the members set in the initialiser list. A rate of 44100 with 2 channels gives "rate" "44100"
// and "channels" "2".
std::vector<Setting> Material::base_settings() const {
    std::vector<Setting> settings = {{"rate", std::to_string(rate)},
                                     {"channels", std::to_string(channel_count)}};
    // Left out when not given, so that the option's own default holds.
    if (threshold_text)
        settings.push_back({"threshold", *threshold_text});
    // Any value other than 0 goes to its row, which refuses a bad one.
    if (bank != 0 || bank_range != 0)
        settings.insert(settings.end(), {{"voices", number_text(bank_range)},
                                         {"voice-bank", std::to_string(bank)}});
    return settings;
}

Babble Material::babble(const BabbleSettings& s) const {
    // An array has an end: no stream without one.
    if (std::isinf(s.seconds))
        throw UsageError("seconds takes a finite length: babble without end has no array");
    Babble babble;
    // The 0 is only a placeholder: with a seed given, settled gets that one, and the field is set
    // from the parsed options afterwards.
    babble.seed = s.seed ? 0 : std::random_device()();
    std::vector<Setting> settings = base_settings();
    settings.insert(settings.end(), {{"bits", "32f"},
                                     {"length", number_text(s.seconds)},
                                     {"intelligibility", std::to_string(s.intelligibility)},
                                     {"fade", number_text(s.fade_ms)},
                                     {"spread", number_text(s.spread)}});
    if (s.talkers)
        settings.push_back({"talkers", std::to_string(*s.talkers)});
    // Only `given` adds a pair. `standard` leaves the option at its default, and `unchanged` is
    // dealt with after parsing, where the level is taken out of the request.
    if (s.level == BabbleSettings::Level::given)
        settings.push_back({"level", number_text(s.level_db)});
    if (s.lufs)
        settings.push_back({"lufs", number_text(*s.lufs)});
    if (s.loop)
        settings.push_back({"loop", "1"});
    if (s.draw_inputs)
        settings.push_back({"draw-inputs", "1"});
    if (s.loop_fade_ms)
        settings.push_back({"loop-fade", number_text(*s.loop_fade_ms)});
    // Any other value than 0 goes to its row, which refuses a bad one.
    if (s.voices != 0) {
        // With a bank, base_settings has already put in a "voices" pair holding the bank's range,
        // and a second one would contradict it.
        if (bank != 0)
            throw UsageError("this material's voice bank gives every talker its voice; leave "
                             "out voices");
        settings.push_back({"voices", number_text(s.voices)});
    }
    // Moves the pairs away, so each setting must have been added by now. What follows changes the
    // parsed request directly.
    Options options = settled(std::move(settings), s.seed ? *s.seed : babble.seed);
    // The thread count has no pair above and so no check in the parsing, hence the range test
    // here.
    if (s.threads < 1 || s.threads > 64)
        throw UsageError("threads takes a whole number from 1 to 64, not " +
                         std::to_string(s.threads));
    babble.seed = *options.seed;

    Request& request = options.request;
    StreamingOptions& streaming = *request.streaming;
    if (s.level == BabbleSettings::Level::unchanged)
        streaming.level.rms_db.reset();
    streaming.render.threads = s.threads;
    // No output folder: scratch files go where the system keeps them.
    streaming.scratch_folder = std::filesystem::temp_directory_path().string();
    request.output.clear();
    request.seed = babble.seed;
    // The sink fills babble.values and is told the frame count of the requested length at this
    // material's rate.
    const std::unique_ptr<gorblet::run::AudioSink> sink = gorblet::run::open_memory_sink(
        babble.values, streaming.format,
        static_cast<std::uint64_t>(gorblet::run::target_frames(request.length_seconds, rate, 0)));
    Notes observer;
    const Result result = gorblet::run::run_on(request, *material, *sink, observer);
    babble.frames = result.output_frames;
    babble.warnings = std::move(observer.lines);
    return babble;
}

Mixture Material::add_babble(const MaterialInput& target, const OntoSettings& s) const {
    Mixture made;
    Babble& babble = made.mixture;
    babble.seed = s.seed ? 0 : std::random_device()();
    std::vector<Setting> settings = base_settings();
    // No "length" is set: the target and its lead-in and lead-out decide how long the mixture is.
    settings.insert(settings.end(), {{"bits", "32f"},
                                     {"talkers", std::to_string(s.talkers)},
                                     {"intelligibility", std::to_string(s.intelligibility)},
                                     {"fade", number_text(s.fade_ms)},
                                     {"onto", target.name},
                                     {"snr", number_text(s.snr_db)},
                                     {"snr-method", s.snr_method},
                                     {"lead-in", number_text(s.lead_in_seconds)},
                                     {"lead-out", number_text(s.lead_out_seconds)},
                                     {"spread", number_text(s.spread)}});
    if (s.draw_inputs)
        settings.push_back({"draw-inputs", "1"});
    if (s.level_db)
        settings.push_back({"level", number_text(*s.level_db)});
    if (s.lufs)
        settings.push_back({"lufs", number_text(*s.lufs)});
    Options options = settled(std::move(settings), s.seed ? *s.seed : babble.seed);
    babble.seed = *options.seed;
    Request& request = options.request;
    request.output.clear();
    request.seed = babble.seed;
    // As babble's, a call renders on the calling thread: a pipeline runs
    // many at once.
    request.streaming->render.threads = 1;

    const auto at = static_cast<std::uint32_t>(rate);
    std::vector<std::unique_ptr<AudioInput>> opened;
    opened.push_back(AudioInput::held(
        target.audio
            ? AudioInput::from_memory(target.name, *target.audio, at, max_stream_input_frames)
            : AudioInput::open(target.name, at, max_stream_input_frames),
        at));
    Notes observer;
    // Must come before `opened` is moved into `read`. The target's warnings thus stand first,
    // followed by those of its scan and then those of the run.
    observer.lines = opened.back()->warnings();
    gorblet::run::MaterialOptions reading =
        gorblet::run::target_options(gorblet::run::material_options(request));
    const gorblet::run::Material read(std::move(opened), reading, observer);

    const StreamingOptions& streaming = *request.streaming;
    const double rate_hz = rate;
    // Each lead is rounded to whole frames by itself. At 48000 Hz, a lead-in of 0.5 s, a target of
    // 96000 frames and a lead-out of 1 s give 24000 + 96000 + 48000 = 168000 frames.
    const auto frames = static_cast<std::uint64_t>(
        std::llround(streaming.target.lead_in_seconds * rate_hz) + read.input_frames(0) +
        std::llround(streaming.target.lead_out_seconds * rate_hz));
    const std::unique_ptr<gorblet::run::AudioSink> output =
        gorblet::run::open_memory_sink(babble.values, streaming.format, frames);
    // Stays null unless the babble is asked for, and run_onto then gets a null second sink. When
    // there is one, it has the mixture's format and frame count, so the two can be compared value
    // by value.
    std::unique_ptr<gorblet::run::AudioSink> noise;
    if (s.noise)
        noise = gorblet::run::open_memory_sink(made.noise, streaming.format, frames);
    const Result result =
        gorblet::run::run_onto(request, *material, read, observer, {output.get(), noise.get()});
    babble.frames = result.output_frames;
    babble.warnings = std::move(observer.lines);
    return made;
}

// Takes the seed as 64 bits, wider than the 32 bits Babble holds, so that a negative or too large
// one reaches the check unchanged instead of wrapping round.
Options Material::settled(std::vector<Setting> settings, std::int64_t seed) const {
    // The seed too through its row, which refuses one out of range in the
    // command line's own words.
    settings.push_back({"seed", std::to_string(seed)});
    return options_of(settings, input_names);
}

std::vector<std::int64_t> Material::frames() const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < material->size(); ++i)
        out.push_back(material->input_frames(i));
    return out;
}

// In input order, as names() and frames() are. No entry is 0, since the constructor refuses such
// an input.
std::vector<std::int64_t> Material::kept_frames() const {
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < material->size(); ++i)
        out.push_back(material->pause_free(i).frames());
    return out;
}

} // namespace gorblet::python
