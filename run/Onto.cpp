// Babble under a target: a stage after the babble's mix that reads the
// target at its place, a pass that measures both (over the target's span
// for the babble's gain, over the whole for the mixture's level and peak at
// any babble gain), and the pass that writes the mixture and its parts.
// Only a loudness needs a pass over the mixture itself.

#include "run/Onto.h"

#include "run/Blocks.h"
#include "run/Loudness.h"
#include "run/Mix.h"
#include "run/Output.h"
#include "run/PeakEnvelope.h"
#include "run/RunInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gorblet_run {

double snr_db(double targetPower, double babblePower) {
    return 10 * std::log10(targetPower / babblePower);
}

double babble_gain(double targetPower, double babblePower, double snrDb) {
    return std::sqrt(targetPower / babblePower / std::pow(10.0, snrDb / 10));
}

namespace {

/// The sum of x[i] y[i], in four sums kept apart so that the loop
/// vectorises.
double products(const float* x, const float* y, std::size_t n) {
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
    /// Squares and count of the target's values over its sound, and of the
    /// babble's over the target's span.
    double targetSound = 0;
    std::uint64_t soundValues = 0;
    double babbleSpan = 0;
    std::uint64_t spanValues = 0;
    /// Over the whole output, for the mixture's RMS at any babble gain.
    double targetSquares = 0;
    double products = 0;
    double babbleSquares = 0;
    /// The mixture's peak at any babble gain.
    PeakEnvelope peaks;
    /// The mixture, in the passes that make it.
    Measure mixture;

    void add(const Sums& o) {
        targetSound += o.targetSound;
        soundValues += o.soundValues;
        babbleSpan += o.babbleSpan;
        spanValues += o.spanValues;
        targetSquares += o.targetSquares;
        products += o.products;
        babbleSquares += o.babbleSquares;
        peaks.add(o.peaks);
        mixture.add(o.mixture);
    }
    double targetPower() const {
        return targetSound / static_cast<double>(std::max<std::uint64_t>(soundValues, 1));
    }
    double babblePower() const {
        return babbleSpan / static_cast<double>(std::max<std::uint64_t>(spanValues, 1));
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

    TargetStage(const Material& target, unsigned outputChannels, std::int64_t leadIn)
        : source(target.frames(0)), sound(target.pauseFree(0)), channels(outputChannels),
          start(leadIn), frames(target.inputFrames(0)) {}

    void prepare(std::size_t slotCount, std::size_t blockFrames) override {
        slots.resize(slotCount);
        for (Slot& slot : slots) {
            slot.read.resize(2 * blockFrames);
            slot.target.resize(channels * blockFrames);
            slot.noise.resize(channels * blockFrames);
        }
    }

    /// Starts a pass with the babble and the target at these gains and, to
    /// write, the files of each alone (either may be missing).
    void begin(Pass p, double babbleGain, double targetGain, AudioSink* noiseOut = nullptr,
               AudioSink* cleanOut = nullptr) {
        pass = p;
        babble = static_cast<float>(babbleGain);
        clean = static_cast<float>(targetGain);
        noiseSink = noiseOut;
        cleanSink = cleanOut;
        total = {};
    }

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
        // Silence around the target.
        std::fill_n(slot.target.begin(), at, 0.0f);
        std::fill(slot.target.begin() + static_cast<std::ptrdiff_t>(at + span * channels),
                  slot.target.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
        if (span > 0) {
            // In float: 16-bit values as they are, or finer where the
            // target is kept at its own resolution.
            float* placed = slot.target.data() + at;
            if (channels == 2) {
                source.readFloat(a - start, span, placed);
            } else {
                source.readFloat(a - start, span, slot.read.data());
                const float* read = slot.read.data();
                for (std::size_t i = 0; i < span; ++i)
                    placed[i] = 0.5f * (read[2 * i] + read[2 * i + 1]);
            }
        }
        Sums& sums = slot.sums;
        const float* t = slot.target.data();
        if (pass == Pass::parts) {
            addSpan(a - start, b - start, t + at, values + at, sums);
            // The target is silence outside its span.
            sums.targetSquares = squares(t + at, span * channels);
            sums.products = products(t + at, values + at, span * channels);
            const std::size_t after = at + span * channels;
            sums.babbleSquares =
                sums.babbleSpan + squares(values, at) + squares(values + after, n - after);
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
        addSpan(a - start, b - start, t + at, parts + at, sums);
        if (noiseSink && noiseSink->encodesApart())
            noiseSink->encode(parts, count, slot.encodedNoise);
        if (cleanSink && cleanSink->encodesApart())
            cleanSink->encode(t, count, slot.encodedTarget);
    }

    void taken(std::size_t s) override {
        const Slot& slot = slots[s];
        total.add(slot.sums);
        if (pass != Pass::write)
            return;
        if (noiseSink)
            put(*noiseSink, slot.noise, slot.encodedNoise, slot.frames);
        if (cleanSink)
            put(*cleanSink, slot.target, slot.encodedTarget, slot.frames);
    }

private:
    static void put(AudioSink& sink, const std::vector<float>& values,
                    const std::vector<std::uint8_t>& encoded, std::size_t count) {
        if (sink.encodesApart())
            sink.writeEncoded(encoded);
        else
            sink.write(values.data(), count);
    }

    /// Adds the target's frames `from` to `to` (its own frame numbers, in
    /// `t`) where they are sound, and the babble under all of them (`b`).
    void addSpan(std::int64_t from, std::int64_t to, const float* t, const float* b,
                 Sums& sums) const {
        const auto span = static_cast<std::size_t>(to - from) * channels;
        sums.babbleSpan = squares(b, span);
        sums.spanValues = span;
        const std::int64_t k = sound.chunkFrames;
        auto c = std::lower_bound(sound.chunks.begin(), sound.chunks.end(),
                                  static_cast<std::uint32_t>(from / k));
        for (; c != sound.chunks.end() && std::int64_t{*c} * k < to; ++c) {
            const std::int64_t a = std::max(from, std::int64_t{*c} * k);
            const std::int64_t e = std::min(to, std::int64_t{*c} * k + k);
            const auto n = static_cast<std::size_t>(e - a) * channels;
            sums.targetSound += squares(t + static_cast<std::size_t>(a - from) * channels, n);
            sums.soundValues += n;
        }
    }

    struct Slot {
        std::vector<float> read;   // stereo, for a mono output
        std::vector<float> target; // placed, then at its gain
        std::vector<float> noise;  // the babble at its gain
        std::vector<std::uint8_t> encodedNoise;
        std::vector<std::uint8_t> encodedTarget;
        std::size_t frames = 0;
        Sums sums;
    };

    FrameSource& source;
    const PauseFree& sound;
    const std::size_t channels;
    const std::int64_t start;
    const std::int64_t frames;
    std::vector<Slot> slots;
    Pass pass = Pass::parts;
    float babble = 1;
    float clean = 1;
    AudioSink* noiseSink = nullptr;
    AudioSink* cleanSink = nullptr;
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

/// Keeps what a reading on another thread has to say until the caller's
/// thread can tell it.
class Heard : public Observer {
public:
    void warning(const std::string& line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

} // namespace

std::future<ReadTarget> read_target(const std::string& path, const MaterialOptions& options) {
    return std::async(std::launch::async, [path, options] {
        Heard heard;
        ReadTarget target;
        target.material =
            std::make_unique<Material>(std::vector<std::string>{path}, options, heard);
        target.warnings = std::move(heard.lines);
        return target;
    });
}

Result run_onto(const Request& request, const Material& material, const Material& target,
                Observer& observer) {
    const StreamingOptions& options = *request.streaming;
    const OutputFormat& format = options.format;
    const int rate = static_cast<int>(format.rateHz);
    const std::string& name = target.path(0);
    const std::int64_t targetFrames = target.inputFrames(0);
    if (target.pauseFree(0).frames() == 0)
        throw no_material(name, targetFrames);
    const std::int64_t leadIn = std::llround(options.leadInSeconds * rate);
    const std::int64_t length = leadIn + targetFrames + std::llround(options.leadOutSeconds * rate);

    // The babble as long as the whole output, and cut there exactly.
    Request planned = request;
    planned.lengthSeconds = static_cast<double>(length) / rate;
    Scramble scramble = plan_talkers(planned, material, rate);
    scramble.length = length;

    observer.began(Phase::assemble);
    Blocks blocks(planned, material, scramble, observer);
    TargetStage stage(target, format.channels, leadIn);
    const LevelTarget aim{options.levelDb, options.loudnessLufs};
    // Loudness is no sum of the parts': the mixture gets a pass of its own.
    const bool loudness = aim.lufs.has_value();
    blocks.addStage(stage, loudness ? 3 : 2);

    stage.begin(TargetStage::Pass::parts, 1, 1);
    blocks.measure(false);
    const Sums parts = stage.sums();
    if (parts.targetSound == 0)
        throw no_material(name, targetFrames);
    if (parts.babbleSpan == 0)
        throw RunError("the babble is silent under " + name + "; no SNR can be set");
    const double babble = babble_gain(parts.targetPower(), parts.babblePower(), options.snrDb);
    // The mixture's RMS and peak follow from the parts' at any babble gain.
    Measure mixture;
    mixture.sumOfSquares =
        parts.targetSquares + 2 * babble * parts.products + babble * babble * parts.babbleSquares;
    mixture.values = static_cast<std::uint64_t>(length) * format.channels;
    mixture.peak = static_cast<float>(parts.peaks.peak(babble));
    double lufs = -HUGE_VAL;
    if (loudness) {
        stage.begin(TargetStage::Pass::mixture, babble, 1);
        lufs = blocks.measure(true).lufs;
        mixture = stage.sums().mixture;
    }
    const LevelGain level = level_gain(mixture, lufs, aim);
    if (!level.warning.empty())
        observer.warning(level.warning);

    const auto frames = static_cast<std::uint64_t>(length);
    Written out;
    out.output = open_sink(request.output, format, frames, request.sync);
    if (!options.noiseOut.empty())
        out.noise = open_sink(options.noiseOut, format, frames, request.sync);
    if (!options.cleanOut.empty())
        out.clean = open_sink(options.cleanOut, format, frames, request.sync);
    stage.begin(TargetStage::Pass::write, babble * level.gain, level.gain, out.noise.get(),
                out.clean.get());
    out.after = blocks.write(*out.output, 1, request.measureOutput);
    out.sums = stage.sums();

    Result result = result_of(request, material, scramble, out.after, babble * level.gain);
    result.onto = name;
    result.snrAsked = options.snrDb;
    result.snrMeasured = snr_db(out.sums.targetPower(), out.sums.babblePower());
    result.targetGainDb = 20 * std::log10(level.gain);
    result.babbleGainDb = 20 * std::log10(babble * level.gain);
    result.targetStartFrame = leadIn;
    std::unique_ptr<EditListWriter> list;
    if (!options.editList.empty()) {
        planned.streaming->editListComments.push_back(
            "target at frame " + std::to_string(leadIn) + ", " + std::to_string(targetFrames) +
            " frames, gain " + decimals(result.targetGainDb) + " dB; babble gain " +
            decimals(result.babbleGainDb) + " dB; snr asked " + decimals(options.snrDb) +
            " dB, measured " + decimals(*result.snrMeasured) + " dB");
        list = write_edit_list(planned, scramble, material, babble * level.gain);
    }
    std::vector<AudioSink*> sides;
    for (AudioSink* side : {out.noise.get(), out.clean.get()})
        if (side)
            sides.push_back(side);
    const std::unique_ptr<AtomicFile> report = write_report(request, result);
    commit_outputs(request, *out.output, list.get(), report.get(), sides);
    observer.ended(Phase::assemble);
    return result;
}

} // namespace gorblet_run
