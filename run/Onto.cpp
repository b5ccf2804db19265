// Babble under a target: a stage after the babble's mix that reads the
// target at its place, a pass that measures both (over the target's span
// for the babble's gain, over the whole for the mixture's level and peak at
// any babble gain), and the pass that writes the mixture and its parts.
// Only a loudness needs a pass over the mixture itself.

#include "run/Onto.h"
#include "run/Scene.h"
#ifdef GORBLET_HAVE_FFTW
#include "spatial/Convolver.h"
#endif

#include "run/ActiveLevel.h"
#include "run/Blocks.h"
#include "run/Loudness.h"
#include "run/Mix.h"
#include "run/Output.h"
#include "run/PeakEnvelope.h"
#include "run/Room.h"
#include "run/RunInternal.h"

#include "audio/cloned.h"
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

/// The sum of x[i] y[i], in four sums kept apart so that the loop
/// vectorises.
GORBLET_CLONED double products(const float* x, const float* y, std::size_t n) {
    double sums[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        for (std::size_t k = 0; k < 4; ++k)
            sums[k] += static_cast<double>(x[i + k]) * y[i + k];
    for (; i < n; ++i)
        sums[0] += static_cast<double>(x[i]) * y[i];
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

double squares(const float* values, std::size_t n) {
    return products(values, values, n);
}

/// What a pass over the output gathers, on the output's channels.
struct Sums {
    /// Squares of the target's values over its sound and the frames they
    /// fill, and the same of the babble's over the target's span.
    double target_sound = 0;
    std::uint64_t sound_frames = 0;
    double babble_span = 0;
    std::uint64_t span_frames = 0;
    /// Squares of the target's values over all its span.
    double target_span = 0;
    /// Over the whole output, for the mixture's RMS at any babble gain.
    double target_squares = 0;
    double products = 0;
    double babble_squares = 0;
    /// The mixture's peak at any babble gain.
    PeakEnvelope peaks;
    /// The mixture, in the passes that make it.
    Measure mixture;

    void add(const Sums& o) {
        target_sound += o.target_sound;
        sound_frames += o.sound_frames;
        babble_span += o.babble_span;
        span_frames += o.span_frames;
        target_span += o.target_span;
        target_squares += o.target_squares;
        products += o.products;
        babble_squares += o.babble_squares;
        peaks.add(o.peaks);
        mixture.add(o.mixture);
    }
    double target_power() const {
        return target_sound / static_cast<double>(std::max<std::uint64_t>(sound_frames, 1));
    }
    double babble_power() const {
        return babble_span / static_cast<double>(std::max<std::uint64_t>(span_frames, 1));
    }
    double target_whole_power() const {
        return target_span / static_cast<double>(std::max<std::uint64_t>(span_frames, 1));
    }
};

/// The target added to the babble block by block at its place; in a
/// write pass, the babble and the target also go to their own files.
class TargetStage : public BlockStage {
public:
    enum class Pass {
        /// The babble and the target measured apart; the block stays the
        /// babble's.
        parts,
        /// The mixture made and measured.
        mixture,
        /// The mixture made and its parts written, and measured for the SNR
        /// the output holds.
        write,
    };

    /// The target from frame `lead_in` on, in the output's channels: as it
    /// is in stereo, its mean in mono, or its mean alone on the channels
    /// `on` names (from 0) when it names any.
    /// In a scene, `placement` places its mean instead.
    TargetStage(const Material& target, unsigned output_channels, std::int64_t lead_in,
                std::vector<std::size_t> on, TargetPlacement placement = {})
        : source(target.frames(0)), sound(target.pause_free(0)), channels(output_channels),
          start(lead_in), frames(target.input_frames(0)), own_channels(std::move(on)),
          scene(std::move(placement)) {}

    void prepare(std::size_t slot_count, std::size_t block_frames) override {
        slots.resize(slot_count);
        for (Slot& slot : slots) {
            slot.read.resize(2 * block_frames);
            slot.target.resize(channels * block_frames);
            slot.noise.resize(channels * block_frames);
        }
    }

    /// Starts a pass with the babble and the target at these gains and, to
    /// write, the files of each alone (either may be missing); `meter`, when
    /// given, takes the target at its gain in order.
    void begin(Pass p, double babble_gain, double target_gain, ActiveLevelMeter* meter = nullptr,
               AudioSink* noise_out = nullptr, AudioSink* clean_out = nullptr) {
        pass = p;
        active = meter;
        babble = static_cast<float>(babble_gain);
        clean = static_cast<float>(target_gain);
        noise_sink = noise_out;
        clean_sink = clean_out;
        total = {};
    }

    /// Whether a write pass measures what it writes, for the result's SNRs:
    /// a run into memory, many times a second, tells only its samples.
    void measure_written(bool measure) { measured = measure; }

    /// Hears the target in `room` through the pass begun, which then
    /// takes its blocks in order; none leaves it dry.
    void hear_in(std::unique_ptr<Room> room) { in_room = std::move(room); }

    const Sums& sums() const { return total; }

    void mix(std::int64_t first, std::size_t count, float* values, std::size_t s) override {
        Slot& slot = slots[s];
        slot.sums = {};
        slot.frames = count;
        const std::size_t n = count * channels;
        const std::int64_t end = first + static_cast<std::int64_t>(count);
        const std::int64_t a = std::clamp(start, first, end);
        const std::int64_t b = std::clamp(start + frames, first, end);
        const auto span = static_cast<std::size_t>(b - a);
        const auto at = static_cast<std::size_t>(a - first) * channels;
        slot.span_at = at;
        slot.span_frames = span;
        // Silence around the target.
        std::fill_n(slot.target.begin(), at, 0.0f);
        std::fill(slot.target.begin() + static_cast<std::ptrdiff_t>(at + span * channels),
                  slot.target.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        if (span > 0) {
            // In float: 16-bit values as they are, or finer where the
            // target is kept at its own resolution.
            float* placed = slot.target.data() + at;
            if (!scene.empty()) {
                place(slot, a - start, span, placed);
            } else if (!own_channels.empty()) {
                source.read_float(a - start, span, slot.read.data());
                const float* read = slot.read.data();
                std::fill_n(placed, span * channels, 0.0f);
                for (std::size_t i = 0; i < span; ++i)
                    for (const std::size_t c : own_channels)
                        placed[channels * i + c] = 0.5f * (read[2 * i] + read[2 * i + 1]);
            } else if (channels == 2) {
                source.read_float(a - start, span, placed);
            } else {
                source.read_float(a - start, span, slot.read.data());
                const float* read = slot.read.data();
                for (std::size_t i = 0; i < span; ++i)
                    placed[i] = 0.5f * (read[2 * i] + read[2 * i + 1]);
            }
        }
        // In the room, its tail rings on past its span.
        if (in_room)
            in_room->process(slot.target.data(), count);
        Sums& sums = slot.sums;
        const float* t = slot.target.data();
        if (pass == Pass::parts) {
            add_span(a - start, b - start, t + at, values + at, sums);
            if (in_room) {
                sums.target_squares = squares(t, n);
                sums.products = products(t, values, n);
            } else {
                // The target is silence outside its span, whose squares
                // add_span() has just summed.
                sums.target_squares = sums.target_span;
                sums.products = products(t + at, values + at, span * channels);
            }
            const std::size_t after = at + span * channels;
            sums.babble_squares =
                sums.babble_span + squares(values, at) + squares(values + after, n - after);
            sums.peaks.add(t, values, n);
            return;
        }
        // The parts are rounded each on its own from the very values the
        // mixture adds, so that the three files add up.
        float* parts = slot.noise.data();
        for (std::size_t i = 0; i < n; ++i) {
            parts[i] = values[i] * babble;
            slot.target[i] *= clean;
            values[i] = slot.target[i] + parts[i];
        }
        if (pass == Pass::mixture) {
            sums.mixture.add(values, n);
            return;
        }
        if (measured)
            add_span(a - start, b - start, t + at, parts + at, sums);
        if (noise_sink && noise_sink->encodes_apart())
            noise_sink->encode(parts, count, slot.encoded_noise);
        if (clean_sink && clean_sink->encodes_apart())
            clean_sink->encode(t, count, slot.encoded_target);
    }

    void taken(std::size_t s) override {
        const Slot& slot = slots[s];
        total.add(slot.sums);
        if (active)
            active->add(slot.target.data() + slot.span_at, slot.span_frames);
        if (pass != Pass::write)
            return;
        if (noise_sink)
            put(*noise_sink, slot.noise, slot.encoded_noise, slot.frames);
        if (clean_sink)
            put(*clean_sink, slot.target, slot.encoded_target, slot.frames);
    }

private:
    static void put(AudioSink& sink, const std::vector<float>& values,
                    const std::vector<std::uint8_t>& encoded, std::size_t count) {
        if (sink.encodes_apart())
            sink.write_encoded(encoded);
        else
            sink.write(values.data(), count);
    }

    /// Adds the target's frames `from` to `to` (its own frame numbers, in
    /// `t`) where they are sound, and the babble under all of them (`b`).
    void add_span(std::int64_t from, std::int64_t to, const float* t, const float* b,
                  Sums& sums) const {
        // Powers per frame, summed over the channels: a target on one
        // channel of many stands against the babble of all of them.
        const auto span = static_cast<std::size_t>(to - from) * channels;
        sums.babble_span = squares(b, span);
        sums.span_frames = static_cast<std::uint64_t>(to - from);
        sums.target_span = squares(t, span);
        const std::int64_t k = sound.chunk_frames;
        auto c = std::lower_bound(sound.chunks.begin(), sound.chunks.end(),
                                  static_cast<std::uint32_t>(from / k));
        for (; c != sound.chunks.end() && std::int64_t{*c} * k < to; ++c) {
            const std::int64_t a = std::max(from, std::int64_t{*c} * k);
            const std::int64_t e = std::min(to, std::int64_t{*c} * k + k);
            const auto n = static_cast<std::size_t>(e - a) * channels;
            sums.target_sound += squares(t + static_cast<std::size_t>(a - from) * channels, n);
            sums.sound_frames += static_cast<std::uint64_t>(e - a);
        }
    }

    struct Slot {
        std::vector<float> read;   // stereo, for a mono output
        std::vector<float> mono;   // in a scene, its mean
        std::vector<float> before; // what its ears make of the frames before
        std::vector<float> target; // placed, then at its gain
        std::vector<float> noise;  // the babble at its gain
        std::vector<std::uint8_t> encoded_noise;
        std::vector<std::uint8_t> encoded_target;
        std::size_t frames = 0;
        /// Where the target's span starts in the block (a value's index),
        /// and its frames.
        std::size_t span_at = 0;
        std::size_t span_frames = 0;
        Sums sums;
    };

    /// Frames `from` on of the target, `span` of them, placed in the scene
    /// into `placed`. Each block hears the target's frames before it that
    /// its ears' filters reach, so that blocks need no order.
    void place(Slot& slot, std::int64_t from, std::size_t span, float* placed) {
        std::size_t history = 0;
#ifdef GORBLET_HAVE_FFTW
        if (scene.ears)
            history = static_cast<std::size_t>(
                std::min<std::int64_t>(from, static_cast<std::int64_t>(scene.ears->length()) - 1));
#endif
        const std::size_t n = history + span;
        slot.read.resize(2 * n);
        slot.mono.resize(n);
        source.read_float(from - static_cast<std::int64_t>(history), n, slot.read.data());
        const float* read = slot.read.data();
        for (std::size_t i = 0; i < n; ++i)
            slot.mono[i] = 0.5f * (read[2 * i] + read[2 * i + 1]);
#ifdef GORBLET_HAVE_FFTW
        if (scene.ears) {
            spatial::Convolver ears(scene.ears);
            slot.before.resize(2 * history);
            ears.process(slot.mono.data(), 1, history, slot.before.data(), 2);
            ears.process(slot.mono.data() + history, 1, span, placed, 2);
            return;
        }
#endif
        const float* m = slot.mono.data() + history;
        for (std::size_t i = 0; i < span; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                placed[channels * i + c] = scene.encoding[c] * m[i];
    }

    FrameSource& source;
    const PauseFree& sound;
    const std::size_t channels;
    const std::int64_t start;
    const std::int64_t frames;
    const std::vector<std::size_t> own_channels;
    const TargetPlacement scene;
    std::vector<Slot> slots;
    std::unique_ptr<Room> in_room;
    Pass pass = Pass::parts;
    float babble = 1;
    float clean = 1;
    bool measured = true;
    AudioSink* noise_sink = nullptr;
    AudioSink* clean_sink = nullptr;
    ActiveLevelMeter* active = nullptr;
    Sums total;
};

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
    // The babble's gain goes on where the talkers are rendered when their
    // stems are written, in the stage otherwise.
    const double talkers_gain = stems.empty() ? 1 : babble * level.gain;
    stage.measure_written(!into);
    stage.begin(TargetStage::Pass::write, babble * level.gain / talkers_gain, level.gain,
                into && !by_active ? nullptr : &written, noise, out.clean.get());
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
