// Babble under a target: a stage after the babble's mix that reads the
// target at its place, a pass that measures both (over the target's span
// for the babble's gain, over the whole for the mixture's level and peak at
// any babble gain), and the pass that writes the mixture and its parts.
// Only a loudness needs a pass over the mixture itself.

#include "run/Onto.h"
#include "run/Scene.h"
#include "run/TargetStage.h"

#include "run/ActiveLevel.h"
#include "run/Blocks.h"
#include "run/Loudness.h"
#include "run/Mix.h"
#include "run/Output.h"
#include "run/PeakEnvelope.h"
#include "run/Room.h"
#include "run/RunInternal.h"

#include "audio/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::run {

double snr_db(double target_power, double babble_power) {
    return 10 * std::log10(target_power / babble_power);
}

double babble_gain(double target_power, double babble_power, double snr_db) {
    return std::sqrt(target_power / babble_power / std::pow(10.0, snr_db / 10));
}

namespace {

std::string decimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

/// The output and the files of its parts, once written.
struct Written {
    std::unique_ptr<AudioSink> output;
    std::unique_ptr<AudioSink> noise;
    std::unique_ptr<AudioSink> clean;
    Measured after;
    Sums sums;
};

/// The target's power by `method`, of a pass's sums and the active level
/// measured in it, per frame over the output's `channels` as the babble's.
double target_power(SnrMethod method, const Sums& sums, const ActiveLevel& active,
                    unsigned channels) {
    switch (method) {
    case SnrMethod::active:
        return active.power * channels;
    case SnrMethod::whole:
        return sums.target_whole_power();
    case SnrMethod::sound:
        break;
    }
    return sums.target_power();
}

std::string snr_text(double snr) {
    return decimals(snr) + " dB";
}

/// The level of a mixture under `name` measured `mixture` (and `lufs`) at
/// gain 1: the one asked for, unless its peak goes beyond peak_limit. Then
/// --clip scale lowers it all, a float output keeps it with a warning, and
/// an output of whole numbers is refused, naming the level that fits.
LevelGain mixture_level(const Measure& mixture, double lufs, const LevelTarget& aim,
                        const StreamingOptions& options, const std::string& name) {
    if (options.target.clip == ClipRule::scale)
        return level_gain(mixture, lufs, aim);
    LevelGain level{aimed_gain(mixture, lufs, aim), unmeasured_loudness(lufs, aim)};
    const double peak = mixture.peak * level.gain;
    if (!(peak > peak_limit))
        return level;
    const double peak_db = to_db(peak);
    char peaks[32];
    std::snprintf(peaks, sizeof peaks, "%+.2f dBFS", peak_db);
    // The level at which the peak is the limit, rounded down so that it fits.
    const double room_db = 20 * std::log10(peak_limit / peak);
    const bool loudness = aim.lufs.has_value();
    const double fits = std::floor(
        10 * ((loudness ? lufs : to_db(mixture.rms())) + 20 * std::log10(level.gain) + room_db));
    const std::string lower = std::string(loudness ? "--lufs " : "--level ") +
                              gorblet::audio::one_decimal(fits / 10) + " or lower";
    if (options.format.type == SampleType::float32) {
        level.warning = "the mixture under " + name + " peaks at " + peaks +
                        ", beyond full scale; kept so in the 32-bit float output (" + lower +
                        " keeps it within)";
        return level;
    }
    throw RunError("the mixture under " + name + " would clip: it peaks at " + peaks +
                   "; mix it with " + lower + ", or give --clip scale to lower the target too");
}

/// Keeps what a reading on another thread has to say until the caller's
/// thread can tell it.
class Heard : public Observer {
public:
    void warning(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

} // namespace

MaterialOptions target_options(MaterialOptions options) {
    // The stage measures the target's power over its sound itself.
    options.measure_energy = false;
    return options;
}

std::future<ReadTarget> read_target(const std::string& path, const MaterialOptions& options) {
#if defined(GORBLET_NO_THREADS)
    // Read when it is asked for, on the caller: a build without threads.
    constexpr auto policy = std::launch::deferred;
#else
    constexpr auto policy = std::launch::async;
#endif
    return std::async(policy, [path, reading = target_options(options)] {
        Heard heard;
        ReadTarget target;
        target.material =
            std::make_unique<Material>(std::vector<std::string>{path}, reading, heard);
        target.warnings = std::move(heard.lines);
        return target;
    });
}

namespace {

Result onto(const Request& request, const Material& material, const Material& target,
            Observer& observer, const OntoSinks* into) {
    const StreamingOptions& options = *request.streaming;
    const OutputFormat& format = options.format;
    const int rate = static_cast<int>(format.rate_hz);
    const std::string& name = target.path(0);
    const std::int64_t target_frames = target.input_frames(0);
    if (target.pause_free(0).frames() == 0)
        throw no_material(name, target_frames);
    const std::int64_t lead_in = std::llround(options.target.lead_in_seconds * rate);
    const std::int64_t length =
        lead_in + target_frames + std::llround(options.target.lead_out_seconds * rate);

    // The babble as long as the whole output, and cut there exactly.
    Request planned = request;
    planned.length_seconds = static_cast<double>(length) / rate;
    Scramble scramble = plan_talkers(planned, material, rate);
    observer.scanned(scanned_of(request, material, length));
    scramble.length = length;

    observer.began(Phase::assemble);
    Blocks blocks(planned, material, scramble, observer);
    // With a channel per talker the target has its own too: the first, or
    // those asked for.
    std::vector<std::size_t> on;
    if (options.render.layout == Layout::talkers) {
        for (const int c : options.target.channels)
            on.push_back(static_cast<std::size_t>(c - 1));
        if (on.empty())
            on.push_back(0);
    }
    TargetStage stage(target, format.channels, lead_in, std::move(on), target_placement(options));
    const LevelTarget aim{options.level.rms_db, options.level.lufs};
    // Loudness is no sum of the parts': the mixture gets a pass of its own.
    const bool loudness = aim.lufs.has_value();
    blocks.add_stage(stage, loudness ? 3 : 2);

    // The active level takes a pass over every frame of its own: measured
    // where the SNR is set by it, and of the output where a file beside it
    // tells it (a babble made in memory, many times a second, tells
    // nothing but its samples).
    const bool by_active = options.target.snr_method == SnrMethod::active;
    ActiveLevelMeter before_meter(rate, format.channels);
    // A target in the room hears it anew in every pass.
    const auto room_for_target = [&] {
        if (options.target_room)
            stage.hear_in(blocks.room_of());
    };
    stage.begin(TargetStage::Pass::parts, 1, 1, by_active ? &before_meter : nullptr);
    room_for_target();
    blocks.measure(false);
    const Sums parts = stage.sums();
    if (parts.target_sound == 0)
        throw no_material(name, target_frames);
    if (parts.babble_span == 0)
        throw RunError("the babble is silent under " + name + "; no SNR can be set");
    const double babble = babble_gain(
        target_power(options.target.snr_method, parts, before_meter.level(), format.channels),
        parts.babble_power(), options.target.snr_db);
    // The mixture's RMS and peak follow from the parts' at any babble gain.
    Measure mixture;
    mixture.sum_of_squares =
        parts.target_squares + 2 * babble * parts.products + babble * babble * parts.babble_squares;
    mixture.values = static_cast<std::uint64_t>(length) * format.channels;
    mixture.peak = static_cast<float>(parts.peaks.peak(babble));
    double lufs = -HUGE_VAL;
    if (loudness) {
        stage.begin(TargetStage::Pass::mixture, babble, 1);
        room_for_target();
        lufs = blocks.measure(true).lufs;
        mixture = stage.sums().mixture;
    }
    const LevelGain level = mixture_level(mixture, lufs, aim, options, name);
    if (!level.warning.empty())
        observer.warning(level.warning);

    const auto frames = static_cast<std::uint64_t>(length);
    Written out;
    if (!into) {
        out.output = open_sink(request.output, format, frames, request.sync, options.container,
                               options.chunks);
        if (!options.sides.noise.empty())
            out.noise = open_sink(options.sides.noise, format, frames, request.sync,
                                  options.container, options.chunks);
        if (!options.sides.clean.empty())
            out.clean = open_sink(options.sides.clean, format, frames, request.sync,
                                  options.container, options.chunks);
    }
    // Each talker's track beside the mixture, at the babble's gain there:
    // the stems add up to the noise.
    std::optional<StemFolder> stem_folder;
    std::vector<std::unique_ptr<AudioSink>> stems;
    if (!into && !options.sides.stems.empty()) {
        stem_folder.emplace(options.sides.stems);
        for (const std::string& path : stem_paths(request))
            stems.push_back(
                open_sink(path, format, frames, request.sync, options.container, options.chunks));
    }
    AudioSink& output = into ? *into->output : *out.output;
    AudioSink* noise = into ? into->noise : out.noise.get();
    ActiveLevelMeter written(rate, format.channels);
    // The babble's gain goes on the talkers' sum, as on their stems: the
    // mixture is the same with its stems or without.
    const double talkers_gain = babble * level.gain;
    stage.measure_written(!into);
    stage.begin(TargetStage::Pass::write, 1, level.gain, into && !by_active ? nullptr : &written,
                noise, out.clean.get());
    room_for_target();
    out.after = blocks.write(output, talkers_gain, request.measure_output, stems);
    out.sums = stage.sums();
    const ActiveLevel active = written.level();

    Result result = result_of(request, material, scramble, out.after, babble * level.gain);
    result.onto = name;
    result.snr_asked = options.target.snr_db;
    result.snr_method = options.target.snr_method;
    if (!into) {
        for (SnrMethod method : {SnrMethod::sound, SnrMethod::active, SnrMethod::whole})
            result.snr_by_method.push_back(snr_db(
                target_power(method, out.sums, active, format.channels), out.sums.babble_power()));
        result.snr_measured =
            result.snr_by_method[static_cast<std::size_t>(options.target.snr_method)];
    }
    result.target_threshold = target.pause_free(0).threshold;
    result.target_active_db = 10 * std::log10(active.power) - 20 * std::log10(32768.0);
    result.target_activity = active.activity;
    result.target_gain_db = 20 * std::log10(level.gain);
    result.babble_gain_db = 20 * std::log10(babble * level.gain);
    result.target_start_frame = lead_in;
    if (into) {
        output.commit();
        if (noise)
            noise->commit();
        observer.ended(Phase::assemble);
        return result;
    }
    std::unique_ptr<EditListWriter> list;
    if (!options.sides.edit_list.empty()) {
        planned.streaming->sides.edit_list_comments.push_back(
            "target at frame " + std::to_string(lead_in) + ", " + std::to_string(target_frames) +
            " frames, gain " + decimals(result.target_gain_db) + " dB; babble gain " +
            decimals(result.babble_gain_db) + " dB; snr asked " + decimals(options.target.snr_db) +
            " dB by " + snr_method_names[static_cast<std::size_t>(options.target.snr_method)] +
            ", measured " + decimals(*result.snr_measured) + " dB");
        planned.streaming->sides.edit_list_comments.push_back(
            "snr sound " + snr_text(result.snr_by_method[0]) + ", active " +
            snr_text(result.snr_by_method[1]) + ", whole " + snr_text(result.snr_by_method[2]) +
            "; target threshold " + std::to_string(result.target_threshold) +
            " (16-bit scale), active level " + decimals(result.target_active_db) +
            " dBFS, activity " + decimals(result.target_activity));
        list = write_edit_list(planned, scramble, material, babble * level.gain);
    }
    std::vector<AudioSink*> sides;
    for (AudioSink* side : {out.noise.get(), out.clean.get()})
        if (side)
            sides.push_back(side);
    for (const std::unique_ptr<AudioSink>& stem : stems)
        sides.push_back(stem.get());
    const std::unique_ptr<AtomicFile> report = write_report(request, result);
    commit_outputs(request, *out.output, list.get(), report.get(), sides);
    if (stem_folder)
        stem_folder->keep();
    observer.ended(Phase::assemble);
    return result;
}

} // namespace

Result run_onto(const Request& request, const Material& material, const Material& target,
                Observer& observer) {
    return onto(request, material, target, observer, nullptr);
}

Result run_onto(const Request& request, const Material& material, const Material& target,
                Observer& observer, const OntoSinks& sinks) {
    return onto(request, material, target, observer, &sinks);
}

} // namespace gorblet::run
