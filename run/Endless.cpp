#include "run/Endless.h"

#include "io/FileError.h"
#include "run/Loudness.h"
#include "run/Output.h"
#include "run/Pipeline.h"
#include "run/Room.h"
#include "run/RunInternal.h"
#include "run/Scene.h"
#include "run/Tracks.h"
#include "scramble/PortableRandom.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <memory>
#include <stdexcept>

namespace gorblet::run {

using namespace gorblet::io;

namespace {

constexpr std::int64_t block_frames = stream_block_frames;

/// While it lives, a reader closing standard output's pipe makes the write
/// fail (ReaderGone) instead of ending the program with SIGPIPE, so that
/// the stream ends as a success.
class PipeSignalIgnored {
public:
    PipeSignalIgnored(const PipeSignalIgnored&) = delete;
    PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;
#ifdef SIGPIPE
    PipeSignalIgnored() : previous(std::signal(SIGPIPE, SIG_IGN)) {}
    ~PipeSignalIgnored() {
        std::signal(SIGPIPE, previous);
    }

private:
    void (*previous)(int);
#else
    // Without the signal (Windows) the write fails by itself.
    PipeSignalIgnored() {}
    ~PipeSignalIgnored() {}
#endif
};

/// What a block's work leaves for the writer.
struct Slot {
    std::vector<float> values;
    std::vector<std::uint8_t> encoded;
    Measure measure;
};

} // namespace

EndlessTalker::EndlessTalker(const PauseFree& m, FrameSource& s, PlanSource p, int fade_frames)
    : material(m), source(s), plan(std::move(p)), fade(fade_frames) {}

void EndlessTalker::add_to(std::int64_t first, std::size_t count, float* mix,
                           const ChannelGains& gains, std::vector<std::int16_t>& reads,
                           std::vector<float>& float_reads, bool mean) {
    const std::int64_t last = first + static_cast<std::int64_t>(count);
    // The piece before the one that holds `first` is the first kept: its
    // tail may sound there.
    while (pieces.size() >= 2 && front_start + pieces[0].frames + pieces[1].frames <= first) {
        front_start += pieces.front().frames;
        pieces.pop_front();
    }
    // A piece that starts past the block, so that the last one in it has
    // its tail; and the stream's own end fade past the block.
    while (pieces.empty() || end - pieces.back().frames < last || end < last + fade) {
        pieces.push_back(plan.piece());
        end += pieces.back().frames;
    }
    window.pieces.assign(pieces.begin(), pieces.end());
    window.frames = end - front_start;
    // Only the stream that starts at the very first piece fades in.
    TalkerStream stream(window, material, source, static_cast<int>(fade), window.frames,
                        front_start == 0, &reads, &float_reads);
    add_talker(stream, first - front_start, count, mix, gains, mean);
}

EndlessMix::EndlessMix(const Request& request, const Material& material,
                       const std::vector<Talker>& talkers, bool one_channel)
    : mean(one_channel) {
    const StreamingOptions& options = *request.streaming;
    const int rate = static_cast<int>(options.format.rate_hz);
    const int fade_frames = static_cast<int>(std::lround(options.render.fade_ms * rate / 1000.0));
    for (std::size_t k = 0; k < talkers.size(); ++k) {
        const Talker& t = talkers[k];
        const PauseFree& map = material.pause_free(t.input);
        streams.emplace_back(map, material.frames(t.input, t.voice.bank),
                             PlanSource(map.frames(), request.intelligibility,
                                        talker_draw(request.seed, static_cast<int>(k) + 1),
                                        Timing::at(rate)),
                             fade_frames);
        gains.push_back(t.channels);
    }
}

void EndlessMix::render(std::int64_t first, std::size_t count, float* out) {
    std::fill(out, out + (mean ? 1 : 2) * count, 0.0f);
    for (std::size_t k = 0; k < streams.size(); ++k)
        streams[k].add_to(first, count, out, gains[k], reads, float_reads, mean);
}

namespace {

/// The gain that brings the stream's first stretch, `measured` (and its
/// loudness in `meter`), to the level asked for.
double endless_gain(const Request& request, const Measure& measured, LoudnessMeter* meter,
                    Observer& observer) {
    const StreamingOptions& options = *request.streaming;
    const LevelGain level =
        level_gain(measured, meter ? meter->lufs() : 0, {options.level.rms_db, options.level.lufs});
    if (!level.warning.empty())
        observer.warning(level.warning);
    return level.gain;
}

Result endless_result(const Material& material, const Scramble& scramble, int rate) {
    Result result;
    result.rate_hz = rate;
    for (std::size_t i = 0; i < material.size(); ++i) {
        result.input_frames.push_back(material.input_frames(i));
        result.kept_frames.push_back(material.pause_free(i).frames());
    }
    result.talkers = static_cast<int>(scramble.talkers.size());
    return result;
}

/// The stream of talkers rendered each on its own and in order (Tracks):
/// shifted ones, whose shift must hear its stream in order, a channel per
/// talker, and talkers in a scene, whose ears' convolution and whose room
/// carry their tails from block to block.
Result endless_tracks(const Request& request, const Material& material, const Scramble& scramble,
                      Observer& observer) {
    const StreamingOptions& options = *request.streaming;
    const OutputFormat& format = options.format;
    const int rate = static_cast<int>(format.rate_hz);
    const unsigned channels = format.channels;
    std::unique_ptr<RoomResponse> response;
    if (!options.room.empty())
        response = std::make_unique<RoomResponse>(request, options);
    const std::int64_t fade_frames = std::lround(options.render.fade_ms * rate / 1000.0);
    const int threads = options.render.threads > 0 ? options.render.threads
                                                   : mixing_threads(scramble.talkers.size());
    const std::int64_t step = Tracks::block_frames_for(scramble.talkers.size());
    std::vector<float> values(channels * static_cast<std::size_t>(step));
    // The first `total` frames of the talkers at `gain`, each block summed
    // into `values` while the threads render the next, then handed to
    // `take` with its frames.
    const auto play = [&](std::int64_t total, double gain, const auto& take) {
        Tracks tracks(request, scramble.talkers, material, threads);
        // A stream's end never comes for the room's tail to fade at.
        std::unique_ptr<Room> room;
        if (response)
            room = std::make_unique<Room>(*response, channels,
                                          std::numeric_limits<std::int64_t>::max(), fade_frames);
        const auto frames_at = [&](std::int64_t first) {
            return static_cast<std::size_t>(std::min(step, total - first));
        };
        tracks.start(frames_at(0), gain);
        for (std::int64_t first = 0; first < total; first += step) {
            tracks.wait();
            const std::size_t n = frames_at(first);
            if (first + step < total)
                tracks.start(frames_at(first + step), gain);
            std::fill(values.begin(), values.end(), 0.0f);
            for (std::size_t k = 0; k < scramble.talkers.size(); ++k)
                tracks.add_track(k, values.data());
            if (room)
                room->process(values.data(), n);
            take(n);
        }
    };

    observer.began(Phase::assemble);
    double gain = 1;
    if (options.level.asked()) {
        std::unique_ptr<LoudnessMeter> meter;
        if (options.level.lufs)
            meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
        Measure measured;
        play(static_cast<std::int64_t>(endless_measure_seconds * rate), 1, [&](std::size_t n) {
            measured.add(values.data(), n * channels);
            if (meter)
                meter->add(values.data(), n, channels);
        });
        gain = endless_gain(request, measured, meter.get(), observer);
    }
    Result result = endless_result(material, scramble, rate);
    const PipeSignalIgnored pipe_signal;
    try {
        const std::unique_ptr<AudioSink> sink = open_endless_sink(format);
        std::vector<std::uint8_t> encoded;
        play(std::numeric_limits<std::int64_t>::max() / step * step, gain, [&](std::size_t n) {
            sink->encode(values.data(), n, encoded);
            sink->write_encoded(encoded);
            result.output_frames += static_cast<std::int64_t>(n);
        });
    } catch (const ReaderGone&) {
        // The reader has all it wanted.
    }
    observer.ended(Phase::assemble);
    return result;
}

} // namespace

Result run_endless(const Request& request, const Material& material, Observer& observer) {
    const StreamingOptions& options = *request.streaming;
    if (request.output != "-" || options.loop || !options.sides.edit_list.empty() ||
        !options.sides.report.empty())
        throw std::invalid_argument("an output without end goes to standard output, without a "
                                    "loop, an edit list or a report");
    const OutputFormat& format = options.format;
    const int rate = static_cast<int>(format.rate_hz);
    const unsigned channels = format.channels;

    // The talkers' inputs, gains and places as a finite run has them; their
    // plans are drawn as the stream goes.
    Request cast = request;
    cast.length_seconds = 0;
    const Scramble scramble = plan_talkers(cast, material, rate);
    observer.scanned(scanned_of(request, material, 0));
    for (const Talker& t : scramble.talkers)
        if (material.pause_free(t.input).frames() == 0)
            throw no_material(request.inputs[t.input], material.input_frames(t.input));

    // Talkers shifted, on channels of their own, or in a scene or a room,
    // are each rendered in order, as tracks.
    if (options.render.shifts_talkers() || options.render.layout == Layout::talkers ||
        in_scene(options.render.layout) || !options.room.empty())
        return endless_tracks(request, material, scramble, observer);

    const int threads = mixing_threads(scramble.talkers.size());
    std::vector<Slot> slots(2 * static_cast<std::size_t>(threads));
    for (Slot& slot : slots)
        slot.values.resize(2 * block_frames);
    std::vector<EndlessMix> mixes;
    const auto fresh = [&] {
        mixes.clear();
        for (int w = 0; w < threads; ++w)
            mixes.emplace_back(request, material, scramble.talkers, channels == 1);
    };
    // The first `n` frames of block `b` of the output at `gain` into slot
    // `s`, on worker `w`'s mix, in the output's channels.
    const auto render = [&](std::int64_t b, std::size_t n, std::size_t s, int w, double gain) {
        Slot& slot = slots[s];
        mixes[static_cast<std::size_t>(w)].render(b * block_frames, n, slot.values.data());
        if (gain != 1)
            for (std::size_t i = 0; i < n * channels; ++i)
                slot.values[i] = static_cast<float>(slot.values[i] * gain);
    };

    observer.began(Phase::assemble);
    // A level is found over the stream's first stretch: the whole is never
    // there to measure.
    double gain = 1;
    if (options.level.rms_db || options.level.lufs) {
        fresh();
        const auto stretch = static_cast<std::int64_t>(endless_measure_seconds * rate);
        const auto frames = [stretch](std::int64_t b) {
            return static_cast<std::size_t>(std::min(block_frames, stretch - b * block_frames));
        };
        std::unique_ptr<LoudnessMeter> meter;
        if (options.level.lufs)
            meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
        Measure measured;
        in_order((stretch + block_frames - 1) / block_frames, threads,
                 [&](std::int64_t b, std::size_t s, int w) {
                     render(b, frames(b), s, w, 1);
                     slots[s].measure = {};
                     slots[s].measure.add(slots[s].values.data(), frames(b) * channels);
                 },
                 [&](std::int64_t b, std::size_t s) {
                     measured.add(slots[s].measure);
                     if (meter)
                         meter->add(slots[s].values.data(), frames(b), channels);
                 });
        gain = endless_gain(request, measured, meter.get(), observer);
    }

    fresh();
    Result result = endless_result(material, scramble, rate);
    const PipeSignalIgnored pipe_signal;
    try {
        const std::unique_ptr<AudioSink> sink = open_endless_sink(format);
        // As many blocks as a signed count of frames holds: millions of
        // years at any rate.
        in_order(
            std::numeric_limits<std::int64_t>::max() / block_frames, threads,
            [&](std::int64_t b, std::size_t s, int w) {
                render(b, block_frames, s, w, gain);
                sink->encode(slots[s].values.data(), block_frames, slots[s].encoded);
            },
            [&](std::int64_t, std::size_t s) {
                sink->write_encoded(slots[s].encoded);
                result.output_frames += block_frames;
            });
    } catch (const ReaderGone&) {
        // The reader has all it wanted.
    }
    observer.ended(Phase::assemble);
    return result;
}

} // namespace gorblet::run
