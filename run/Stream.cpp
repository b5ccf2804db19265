// The streaming engine: every input is read block by block to find its
// pauses (decoded once into a scratch file when it is not 16-bit stereo at
// the output rate), each talker's plan is made, and the output is written
// block by block with every piece read from its input by position. Memory
// stays constant however long the inputs and the output are.

#include "run/RunInternal.h"

#include "run/Output.h"
#include "run/Pipeline.h"
#include "scramble/Pauses.h"
#include "scramble/Plan.h"
#include "scramble/Render.h"
#include "wav/AudioInput.h"
#include "wav/Files.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#ifdef GORBLET_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace gorblet_run {
namespace {

class InputFrames : public FrameSource {
public:
    explicit InputFrames(const AudioInput& in) : input(in) {}
    std::int64_t frames() const override { return input.frames(); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        input.read(first, count, out);
    }

private:
    const AudioInput& input;
};

double to_db(double value) {
    return 20 * std::log10(value / 32768.0);
}

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

/// The highest a peak may reach: -0.1 dBFS, a step below it for the
/// rounding.
constexpr float peak_limit = 32393.0f;

/// Integrated loudness (EBU R128) of the values handed to it.
class LoudnessMeter {
public:
    static constexpr bool available() {
#ifdef GORBLET_HAVE_EBUR128
        return true;
#else
        return false;
#endif
    }

    LoudnessMeter(unsigned channels, unsigned long rateHz) {
#ifdef GORBLET_HAVE_EBUR128
        state = ebur128_init(channels, rateHz, EBUR128_MODE_I);
        if (state == nullptr)
            throw std::bad_alloc();
#else
        (void)channels;
        (void)rateHz;
        throw RunError("this build of gorblet cannot measure loudness (it has no libebur128)");
#endif
    }
    ~LoudnessMeter() {
#ifdef GORBLET_HAVE_EBUR128
        ebur128_destroy(&state);
#endif
    }
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* values, std::size_t frames, unsigned channels) {
#ifdef GORBLET_HAVE_EBUR128
        scaled.resize(frames * channels);
        for (std::size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = values[i] / 32768.0f;
        ebur128_add_frames_float(state, scaled.data(), frames);
#else
        (void)values;
        (void)frames;
        (void)channels;
#endif
    }
    double lufs() const {
        double value = -HUGE_VAL;
#ifdef GORBLET_HAVE_EBUR128
        ebur128_loudness_global(state, &value);
#endif
        return value;
    }

private:
#ifdef GORBLET_HAVE_EBUR128
    ebur128_state* state = nullptr;
#endif
    std::vector<float> scaled;
};

/// What a pass over the output measures.
struct Measure {
    double sumOfSquares = 0;
    std::uint64_t values = 0;
    float peak = 0;

    void add(const float* v, std::size_t n) {
        // Four sums and a peak kept apart, so the loop vectorises.
        double sums[4] = {0, 0, 0, 0};
        float tops[4] = {0, 0, 0, 0};
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (std::size_t k = 0; k < 4; ++k) {
                sums[k] += static_cast<double>(v[i + k]) * v[i + k];
                tops[k] = std::max(tops[k], std::abs(v[i + k]));
            }
        for (; i < n; ++i) {
            sums[0] += static_cast<double>(v[i]) * v[i];
            tops[0] = std::max(tops[0], std::abs(v[i]));
        }
        sumOfSquares += (sums[0] + sums[1]) + (sums[2] + sums[3]);
        peak = std::max({peak, tops[0], tops[1], tops[2], tops[3]});
        values += n;
    }
    /// Adds what another pass over later blocks measured.
    void add(const Measure& other) {
        sumOfSquares += other.sumOfSquares;
        values += other.values;
        peak = std::max(peak, other.peak);
    }
    double rms() const {
        return values == 0 ? 0 : std::sqrt(sumOfSquares / static_cast<double>(values));
    }
};

struct Talker {
    std::size_t input;
    Plan plan;
    double gain = 1; // to the talkers' common RMS
    ChannelGains channels;
};

/// The talkers mixed, in output coordinates: the streams one after another
/// or, for a loop, shifted by the loop's fade, whose end is crossfaded with
/// the material before the start. One per thread: its streams keep buffers.
class Mix {
public:
    Mix(const std::vector<Talker>& talkers, const std::vector<PauseFree>& materials,
        std::vector<InputFrames>& sources, int fadeFrames, std::int64_t outputFrames,
        std::int64_t loopFadeFrames)
        : length(outputFrames), loopFade(loopFadeFrames) {
        for (const Talker& t : talkers) {
            streams.push_back(std::make_unique<TalkerStream>(t.plan, materials[t.input],
                                                             sources[t.input], fadeFrames,
                                                             length + loopFade, loopFade == 0));
            gains.push_back(t.channels);
        }
    }

    TalkerStream& first() { return *streams.front(); }

    /// Output frames from `first` on, `count` of them, into `out`
    /// (interleaved stereo).
    void render(std::int64_t from, std::size_t count, float* out) {
        std::fill(out, out + 2 * count, 0.0f);
        addStream(from + loopFade, count, out);
        if (loopFade == 0)
            return;
        const std::int64_t seam = length - loopFade;
        const std::int64_t a = std::max(from, seam);
        const std::int64_t b = from + static_cast<std::int64_t>(count);
        if (a >= b)
            return;
        const auto n = static_cast<std::size_t>(b - a);
        start.assign(2 * n, 0.0f);
        addStream(a - seam, n, start.data());
        float* dst = out + 2 * (a - from);
        for (std::size_t i = 0; i < n; ++i) {
            const double k = static_cast<double>(a - seam) + static_cast<double>(i) + 0.5;
            const double angle = std::numbers::pi / 2 * k / static_cast<double>(loopFade);
            const auto fall = static_cast<float>(std::cos(angle));
            const auto rise = static_cast<float>(std::sin(angle));
            for (std::size_t c = 0; c < 2; ++c)
                dst[2 * i + c] = fall * dst[2 * i + c] + rise * start[2 * i + c];
        }
    }

private:
    void addStream(std::int64_t from, std::size_t count, float* out) {
        for (std::size_t k = 0; k < streams.size(); ++k)
            streams[k]->addTo(from, count, out, gains[k]);
    }

    std::vector<std::unique_ptr<TalkerStream>> streams;
    std::vector<ChannelGains> gains;
    std::int64_t length;
    std::int64_t loopFade;
    std::vector<float> start;
};

/// Threads for mixing: one per talker, as many as the machine has, at
/// most eight; a single talker is no work to share.
int mixing_threads(std::size_t talkers) {
    if (talkers <= 1)
        return 1;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<std::size_t>({talkers, cores, 8}));
}

} // namespace

bool loudness_supported() {
    return LoudnessMeter::available();
}

namespace {

constexpr std::int64_t block_frames = 65536;

/// One run of the streaming engine, a step per method in the order of
/// run_streaming: find the inputs' pauses, plan the talkers, find the gain
/// that brings the mix to its level, write.
class StreamRun {
public:
    StreamRun(const Request& r, Observer& o)
        : request(r), observer(o), format(r.format), rate(static_cast<int>(r.format.rateHz)),
          timing(Timing::at(rate)), levelling(r.inputs.size() > 1 || r.talkers > 1) {
        result.rateHz = rate;
    }

    void findPauses();
    void planTalkers();
    /// 1 when the mix stays at its level.
    double levelGain();
    void write(double gain);

    Result result;

private:
    /// Block `b` of the output in its channels at `gain`, into slot `s`,
    /// on worker `w`'s mix.
    void render(std::int64_t b, std::size_t s, int w, double gain, bool measure);
    std::vector<EditRow> editRows(double gain) const;
    void progress(std::size_t frames) {
        observer.progress(Phase::assemble, worked += static_cast<std::int64_t>(frames), work);
    }

    const Request& request;
    Observer& observer;
    const OutputFormat& format;
    const int rate;
    const Timing timing;
    // More than one input or talker: the RMS of each input is measured,
    // and the mix gets a pass to measure it.
    const bool levelling;

    std::vector<std::unique_ptr<AudioInput>> inputs;
    std::vector<PauseFree> materials;
    std::vector<InputFrames> sources;
    std::vector<Talker> talkers;
    std::int64_t length = 0;   // of the output
    std::int64_t loopFade = 0; // frames; 0 without a loop

    // A talker alone at unit gain in 16-bit stereo is copied straight from
    // its input; everything else is mixed in floating point, on threads.
    bool direct = false;
    int threads = 1;
    std::vector<Mix> mixes;
    // What a block's work leaves for the writer.
    struct Slot {
        std::vector<float> stereo;
        std::vector<float> values;
        std::vector<std::uint8_t> encoded;
        std::size_t frames = 0;
        Measure measure;
    };
    std::vector<Slot> slots;
    std::int64_t worked = 0;
    std::int64_t work = 0;
};

void StreamRun::findPauses() {
    for (std::size_t i = 0; i < request.inputs.size(); ++i) {
        const auto at = static_cast<std::uint32_t>(rate);
        inputs.push_back(request.openInput
                             ? request.openInput(i, at, request.maxInputFrames)
                             : AudioInput::open(request.inputs[i], at, request.maxInputFrames));
        for (const auto& warning : inputs.back()->warnings())
            observer.warning(warning);
    }
    // Every input once, however many talkers read it.
    observer.began(Phase::removePauses);
    std::int64_t expected = 0;
    for (const auto& input : inputs)
        expected +=
            static_cast<std::int64_t>(input->fileFrames() * static_cast<std::uint64_t>(rate) /
                                      std::max(1u, input->fileRateHz()));
    // Beside the output, where the room for it is; standard output has no
    // folder, and the working one stands in.
    const std::string scratch = request.output == "-" ? std::string() : folder_of(request.output);
    sources.reserve(inputs.size());
    std::int64_t scanned = 0;
    for (const auto& input : inputs) {
        PauseScan scan(timing.chunkFrames, request.silenceThreshold, levelling);
        input->stream(
            [&](std::span<const std::int16_t> values) {
                scan.add(values);
                scanned += static_cast<std::int64_t>(values.size() / 2);
                observer.progress(Phase::removePauses, std::min(scanned, expected), expected);
            },
            scratch);
        materials.push_back(scan.finish());
        sources.emplace_back(*input);
        result.inputFrames.push_back(input->frames());
        result.keptFrames.push_back(materials.back().frames());
    }
    observer.ended(Phase::removePauses);
}

void StreamRun::planTalkers() {
    const std::int64_t longestInput =
        *std::max_element(result.inputFrames.begin(), result.inputFrames.end());
    const std::int64_t target = target_frames(request.lengthSeconds, rate, longestInput);
    const int count = request.talkers > 0 ? request.talkers : static_cast<int>(inputs.size());
    result.talkers = count;
    if (request.loop && target > 0)
        loopFade = std::min<std::int64_t>(std::lround(request.loopFadeMs * rate / 1000.0), target);

    // Every talker a full scramble of the length asked for.
    for (int k = 1; k <= count; ++k) {
        Talker t;
        t.input = static_cast<std::size_t>(k - 1) % inputs.size();
        const PauseFree& material = materials[t.input];
        if (material.frames() == 0 && target > 0)
            throw no_material(request.inputs[t.input], result.inputFrames[t.input]);
        t.plan = plan_scramble(material.frames(), request.intelligibility, target + loopFade,
                               request.draws(k), timing);
        result.pieces += t.plan.pieces.size();
        talkers.push_back(std::move(t));
    }
    // One talker without a loop keeps its last piece whole, as the session
    // does; talkers mixed end together, at the length asked for.
    length =
        count == 1 && !request.loop ? talkers[0].plan.frames : std::max<std::int64_t>(target, 0);
    result.outputFrames = length;

    // Every talker at the same RMS over its speech, then panned.
    if (count > 1) {
        double power = 0;
        for (const Talker& t : talkers)
            power += materials[t.input].rms() * materials[t.input].rms();
        const double common = std::sqrt(power / count);
        for (Talker& t : talkers)
            t.gain = common / materials[t.input].rms();
    }
    for (std::size_t k = 0; k < talkers.size(); ++k) {
        Talker& t = talkers[k];
        if (request.spread > 0) {
            // Mono, then at its place in the field with equal power: the
            // centre gives each side half the mono sum's power.
            const double place =
                count == 1 ? 0 : request.spread * (2.0 * static_cast<double>(k) / (count - 1) - 1);
            const double angle = (place + 1) * std::numbers::pi / 4;
            const auto left = static_cast<float>(t.gain * std::cos(angle) / std::numbers::sqrt2);
            const auto right = static_cast<float>(t.gain * std::sin(angle) / std::numbers::sqrt2);
            t.channels = {left, left, right, right};
        } else {
            const auto g = static_cast<float>(t.gain);
            t.channels = {g, 0, 0, g};
        }
    }

    direct = count == 1 && !request.loop && !request.levelDb && !request.loudnessLufs &&
             request.spread == 0 && format.channels == 2 && format.type == SampleType::pcm16;
    threads = direct ? 1 : request.threads > 0 ? request.threads : mixing_threads(talkers.size());
    const int fadeFrames = static_cast<int>(std::lround(request.fadeMs * rate / 1000.0));
    for (int w = 0; w < threads; ++w)
        mixes.emplace_back(talkers, materials, sources, fadeFrames, length, loopFade);
    slots.resize(2 * static_cast<std::size_t>(threads));
    for (Slot& slot : slots) {
        slot.stereo.resize(2 * block_frames);
        slot.values.resize(2 * block_frames);
    }
    const bool analyse = !direct && (levelling || request.levelDb || request.loudnessLufs);
    work = analyse ? 2 * length : length;
}

void StreamRun::render(std::int64_t b, std::size_t s, int w, double gain, bool measure) {
    Slot& slot = slots[s];
    const std::int64_t first = b * block_frames;
    slot.frames = static_cast<std::size_t>(std::min(block_frames, length - first));
    const std::size_t n = slot.frames;
    const unsigned channels = format.channels;
    Mix& mix = mixes[static_cast<std::size_t>(w)];
    if (channels == 2) {
        mix.render(first, n, slot.values.data());
    } else {
        mix.render(first, n, slot.stereo.data());
        for (std::size_t i = 0; i < n; ++i)
            slot.values[i] = 0.5f * (slot.stereo[2 * i] + slot.stereo[2 * i + 1]);
    }
    if (gain != 1)
        for (std::size_t i = 0; i < n * channels; ++i)
            slot.values[i] = static_cast<float>(slot.values[i] * gain);
    slot.measure = {};
    if (measure)
        slot.measure.add(slot.values.data(), n * channels);
}

double StreamRun::levelGain() {
    if (direct || !(levelling || request.levelDb || request.loudnessLufs))
        return 1;
    // A pass of its own over the mix, to measure it.
    const unsigned channels = format.channels;
    const std::int64_t blocks = (length + block_frames - 1) / block_frames;
    Measure before;
    std::unique_ptr<LoudnessMeter> meter;
    if (request.loudnessLufs)
        meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
    in_order(
        blocks, threads, [&](std::int64_t b, std::size_t s, int w) { render(b, s, w, 1, true); },
        [&](std::int64_t, std::size_t s) {
            const Slot& slot = slots[s];
            before.add(slot.measure);
            if (meter)
                meter->add(slot.values.data(), slot.frames, channels);
            progress(slot.frames);
        });
    double gain = 1;
    std::string aim;
    double lufs = 0;
    if (request.loudnessLufs) {
        lufs = meter->lufs();
        if (std::isfinite(lufs))
            gain = std::pow(10.0, (*request.loudnessLufs - lufs) / 20);
        aim = one_decimal(*request.loudnessLufs) + " LUFS";
    } else if (request.levelDb && before.rms() > 0) {
        gain = std::pow(10.0, (*request.levelDb - to_db(before.rms())) / 20);
        aim = one_decimal(*request.levelDb) + " dBFS";
    }
    // Never clipped: the whole output comes down instead, no limiter.
    if (before.peak * gain > peak_limit) {
        gain = peak_limit / before.peak;
        // Loudness moves with the gain as the RMS does.
        const std::string reached = request.loudnessLufs
                                        ? one_decimal(lufs + 20 * std::log10(gain)) + " LUFS"
                                        : one_decimal(to_db(before.rms() * gain)) + " dBFS";
        observer.warning((aim.empty() ? std::string("the mix") : "a level of " + aim) +
                         " would clip; the whole output is brought down to a peak of "
                         "-0.1 dBFS instead, which makes it " +
                         reached);
    }
    return gain;
}

void StreamRun::write(double gain) {
    const unsigned channels = format.channels;
    const auto frames = static_cast<std::uint64_t>(length);
    std::unique_ptr<AudioSink> sink = request.openSink
                                          ? request.openSink(format, frames)
                                          : open_sink(request.output, format, frames, request.sync);
    Measure after;
    std::unique_ptr<LoudnessMeter> meter;
    if (request.measureOutput && LoudnessMeter::available())
        meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
    if (direct) {
        std::vector<std::int16_t> values(2 * block_frames);
        std::vector<float> asFloat(request.measureOutput ? 2 * block_frames : 0);
        for (std::int64_t first = 0; first < length; first += block_frames) {
            const auto n = static_cast<std::size_t>(std::min(block_frames, length - first));
            mixes.front().first().renderTo(first, n, values.data());
            sink->write16(values.data(), n);
            if (request.measureOutput) {
                std::copy_n(values.begin(), 2 * n, asFloat.begin());
                after.add(asFloat.data(), 2 * n);
                if (meter)
                    meter->add(asFloat.data(), n, channels);
            }
            progress(n);
        }
    } else {
        const bool apart = sink->encodesApart();
        const std::int64_t blocks = (length + block_frames - 1) / block_frames;
        in_order(
            blocks, threads,
            [&](std::int64_t b, std::size_t s, int w) {
                render(b, s, w, gain, request.measureOutput);
                if (apart)
                    sink->encode(slots[s].values.data(), slots[s].frames, slots[s].encoded);
            },
            [&](std::int64_t, std::size_t s) {
                const Slot& slot = slots[s];
                if (apart)
                    sink->writeEncoded(slot.encoded);
                else
                    sink->write(slot.values.data(), slot.frames);
                after.add(slot.measure);
                if (meter)
                    meter->add(slot.values.data(), slot.frames, channels);
                progress(slot.frames);
            });
    }

    for (const Talker& t : talkers)
        result.longestStretchFrames = std::max(result.longestStretchFrames,
                                               longest(stretches_of(t.plan, materials[t.input])));
    if (!request.editList.empty()) {
        std::vector<std::uint32_t> rates;
        for (const auto& input : inputs)
            rates.push_back(input->fileRateHz());
        write_edit_list(request, editRows(gain), rate, rates);
    }
    sink->commit();
    if (request.measureOutput) {
        result.rmsDb = to_db(after.rms());
        result.peakDb = to_db(after.peak);
        if (meter)
            result.loudnessLufs = meter->lufs();
    }
}

std::vector<EditRow> StreamRun::editRows(double gain) const {
    std::vector<EditRow> rows;
    for (std::size_t k = 0; k < talkers.size(); ++k) {
        const Talker& t = talkers[k];
        const std::vector<Stretch> stretches = stretches_of(t.plan, materials[t.input]);
        const double gainDb = 20 * std::log10(t.gain * gain);
        // Stretches as the output holds them: shifted by a loop's fade and
        // cut at its end; the stream's start comes again, crossfaded, at
        // the end of a loop.
        const auto place = [&](std::int64_t from, std::int64_t to, std::int64_t shift) {
            for (const Stretch& s : stretches) {
                const std::int64_t a = std::max(from, s.outputStart);
                const std::int64_t b = std::min(to, s.outputStart + s.frames);
                if (a < b)
                    rows.push_back({static_cast<int>(k) + 1,
                                    {a + shift, b - a, s.inputStart + (a - s.outputStart)},
                                    t.input,
                                    gainDb});
            }
        };
        place(loopFade, length + loopFade, -loopFade);
        if (loopFade > 0)
            place(0, loopFade, length - loopFade);
    }
    return rows;
}

} // namespace

Result run_streaming(const Request& request, Observer& observer) {
    StreamRun run(request, observer);
    run.findPauses();
    run.planTalkers();
    observer.began(Phase::assemble);
    run.write(run.levelGain());
    observer.ended(Phase::assemble);
    return run.result;
}

} // namespace gorblet_run
