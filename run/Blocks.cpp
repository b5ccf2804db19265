#include "run/Blocks.h"

#include "run/Pipeline.h"
#include "run/Room.h"
#include "run/RunInternal.h"
#include "run/Tracks.h"

#include "audio/units.h"
#include "io/FileError.h"
#include "io/Files.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace gorblet::run {

using namespace gorblet::audio;
using namespace gorblet::io;

namespace {

/// Large enough that the calls cost nothing, small enough for the caches.
constexpr std::int64_t block_frames = stream_block_frames;

/// An output of at most this many values (2 MiB: 16 s of stereo at 16 kHz)
/// is kept whole from the pass that measures it to the one that writes it,
/// rather than mixed twice: short babble is made many times over (the
/// Python module's calls), where the second mix would be half the work.
constexpr std::int64_t kept_values = std::int64_t{1} << 19;

/// The frames mixed at a time: their stereo sum stays within the first
/// caches.
constexpr std::size_t mix_frames = 4096;

} // namespace

Blocks::Blocks(const Request& request, const Material& m, const Scramble& s, Observer& o)
    : scramble(s), observer(o), format(request.streaming->format),
      rate(static_cast<int>(format.rate_hz)), length(s.length), material(m),
      options(*request.streaming) {
    // More than one input or talker: the mix gets a pass to measure it.
    const bool levelling = material.size() > 1 || s.talkers.size() > 1;
    const bool level = options.level.rms_db || options.level.lufs;
    // Stems alone are the mix's own talkers: measured as the mix, on
    // blocks, they need no tracks until they are written.
    // A room hears the babble in order, as the tracks are summed.
    if (!options.room.empty())
        room = std::make_unique<RoomResponse>(request, options);
    only_tracks =
        options.render.shifts_talkers() || options.render.layout != Layout::spread || room;
    tracked = only_tracks || !options.sides.stems.empty();
    // Up to two channels: the scratch is then at most twice a 16-bit output.
    // Convolutions, of the ears and of the room, cost as much as a shift.
    keep_shifted =
        (options.render.shifts_talkers() || options.render.layout == Layout::binaural || room) &&
        options.sides.stems.empty() && format.channels <= 2;
    scratch_folder = scratch_folder_of(request);
    direct = !tracked && s.talkers.size() == 1 && !options.loop && !level &&
             options.render.spread == 0 && format.channels == 2 &&
             format.type == SampleType::pcm16 &&
             !material.frames(s.talkers.front().input, s.talkers.front().voice.bank).holds_float();
    analyse = !direct && (levelling || level);
    threads = direct                       ? 1
              : options.render.threads > 0 ? options.render.threads
                                           : mixing_threads(s.talkers.size());
    fade_frames = std::lround(options.render.fade_ms * rate / 1000.0);
    // A mono output is mixed in one channel, of each talker's mean.
    for (int w = 0; w < (only_tracks ? 0 : threads); ++w)
        mixes.emplace_back(s.talkers, material, static_cast<int>(fade_frames), length, s.loop_fade,
                           format.channels == 1);
    // One thread works in one slot; no block is longer than the output.
    slots.resize(only_tracks ? 0 : threads > 1 ? 2 * static_cast<std::size_t>(threads) : 1);
    keep =
        !tracked && analyse && length * static_cast<std::int64_t>(format.channels) <= kept_values;
    if (keep)
        kept.resize(static_cast<std::size_t>(length) * format.channels);
    for (Slot& slot : slots)
        if (!keep)
            slot.values.resize(2 * static_cast<std::size_t>(std::min(block_frames, length)));
    work = analyse ? 2 * length : length;
    next_piece.assign(s.talkers.size(), 0);
    for (const Talker& t : s.talkers)
        piece_end.push_back(t.plan.pieces.empty() ? 0 : t.plan.pieces.front().frames - s.loop_fade);
}

Blocks::~Blocks() = default;
void Blocks::add_stage(BlockStage& s, int passes) {
    stage = &s;
    // A stage works on the mix, which a straight copy never makes, and
    // changes it from pass to pass: every pass mixes its blocks anew.
    direct = false;
    if (keep) {
        keep = false;
        kept = {};
        for (Slot& slot : slots)
            slot.values.resize(2 * static_cast<std::size_t>(std::min(block_frames, length)));
    }
    work = passes * length;
    // Talkers rendered on their own are summed, and staged, one block at a
    // time on this thread, of the tracks' own length.
    stage->prepare(std::max<std::size_t>(slots.size(), 1),
                   static_cast<std::size_t>(
                       std::max(block_frames, Tracks::block_frames_for(scramble.talkers.size()))));
}

void Blocks::progress(std::size_t frames) {
    check_interrupt();
    observer.progress(Phase::assemble, worked += static_cast<std::int64_t>(frames), work);
}

void Blocks::pieces_up_to(std::int64_t frames) {
    for (std::size_t k = 0; k < scramble.talkers.size(); ++k) {
        const std::vector<Piece>& pieces = scramble.talkers[k].plan.pieces;
        std::size_t& j = next_piece[k];
        while (j < pieces.size() && (frames >= length || piece_end[k] <= frames)) {
            observer.piece_done(++pieces_done);
            if (++j < pieces.size())
                piece_end[k] += pieces[j].frames;
        }
    }
}

float* Blocks::values_of(std::int64_t b, std::size_t s) {
    return keep ? kept.data() + static_cast<std::size_t>(b * block_frames) * format.channels
                : slots[s].values.data();
}

void Blocks::render(std::int64_t b, std::size_t s, int w, double gain, bool measure) {
    Slot& slot = slots[s];
    const std::int64_t first = b * block_frames;
    slot.frames = static_cast<std::size_t>(std::min(block_frames, length - first));
    const std::size_t n = slot.frames;
    const unsigned channels = format.channels;
    float* values = values_of(b, s);
    Mix& mix = mixes[static_cast<std::size_t>(w)];
    // A few thousand frames at a time, so that the talkers are summed
    // within the caches; every frame is the same however the block is cut.
    for (std::size_t done = 0; done < n; done += mix_frames) {
        const std::size_t m = std::min(mix_frames, n - done);
        mix.render(first + static_cast<std::int64_t>(done), m, values + channels * done);
    }
    if (gain != 1)
        for (std::size_t i = 0; i < n * channels; ++i)
            values[i] = static_cast<float>(values[i] * gain);
    if (stage)
        stage->mix(first, n, values, s);
    slot.measure = {};
    if (measure)
        slot.measure.add(values, n * channels);
}

Measured Blocks::measure(bool loudness) {
    if (only_tracks)
        return pass_tracks(nullptr, 1, loudness);
    const unsigned channels = format.channels;
    const std::int64_t blocks = (length + block_frames - 1) / block_frames;
    Measured before;
    std::unique_ptr<LoudnessMeter> meter;
    if (loudness)
        meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
    in_order(
        blocks, threads, [&](std::int64_t b, std::size_t s, int w) { render(b, s, w, 1, true); },
        [&](std::int64_t b, std::size_t s) {
            const Slot& slot = slots[s];
            before.measure.add(slot.measure);
            if (meter)
                meter->add(values_of(b, s), slot.frames, channels);
            if (stage)
                stage->taken(s);
            progress(slot.frames);
        });
    if (meter)
        before.lufs = meter->lufs();
    return before;
}

Measured Blocks::write(AudioSink& sink, double gain, bool measure,
                       const std::vector<std::unique_ptr<AudioSink>>& stems) {
    if (tracked)
        return pass_tracks(&sink, gain, measure && LoudnessMeter::available(), stems);
    const unsigned channels = format.channels;
    Measured after;
    std::unique_ptr<LoudnessMeter> meter;
    if (measure && LoudnessMeter::available())
        meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
    if (keep) {
        write_kept(sink, gain, measure, after, meter.get());
    } else if (direct) {
        std::vector<std::int16_t> values(2 * block_frames);
        std::vector<float> as_float(measure ? 2 * block_frames : 0);
        for (std::int64_t first = 0; first < length; first += block_frames) {
            const auto n = static_cast<std::size_t>(std::min(block_frames, length - first));
            mixes.front().first().render_to(first, n, values.data());
            sink.write16(values.data(), n);
            if (measure) {
                std::copy_n(values.begin(), 2 * n, as_float.begin());
                after.measure.add(as_float.data(), 2 * n);
                if (meter)
                    meter->add(as_float.data(), n, channels);
            }
            progress(n);
            pieces_up_to(first + static_cast<std::int64_t>(n));
        }
    } else {
        const bool apart = sink.encodes_apart();
        const std::int64_t blocks = (length + block_frames - 1) / block_frames;
        in_order(
            blocks, threads,
            [&](std::int64_t b, std::size_t s, int w) {
                render(b, s, w, gain, measure);
                if (apart)
                    sink.encode(slots[s].values.data(), slots[s].frames, slots[s].encoded);
            },
            [&](std::int64_t b, std::size_t s) {
                const Slot& slot = slots[s];
                if (apart)
                    sink.write_encoded(slot.encoded);
                else
                    sink.write(slot.values.data(), slot.frames);
                after.measure.add(slot.measure);
                if (meter)
                    meter->add(slot.values.data(), slot.frames, channels);
                if (stage)
                    stage->taken(s);
                progress(slot.frames);
                pieces_up_to(b * block_frames + static_cast<std::int64_t>(slot.frames));
            });
    }
    // Pieces that reach past the output's end, and those of an output of
    // no frames.
    pieces_up_to(length);
    after.lufs = meter ? meter->lufs() : -HUGE_VAL;
    return after;
}

std::unique_ptr<Room> Blocks::room_of() const {
    if (!room)
        return nullptr;
    return std::make_unique<Room>(*room, format.channels, length, fade_frames);
}

Measured Blocks::pass_tracks(AudioSink* sink, double gain, bool loudness,
                             const std::vector<std::unique_ptr<AudioSink>>& stems) {
    const unsigned channels = format.channels;
    const std::int64_t step = Tracks::block_frames_for(scramble.talkers.size());
    Measured measured;
    std::unique_ptr<LoudnessMeter> meter;
    if (loudness)
        meter = std::make_unique<LoudnessMeter>(channels, static_cast<unsigned long>(rate));
    std::vector<float> values(channels * static_cast<std::size_t>(step));
    // The shifted or convolved talkers' sum at unit gain, in the room, kept
    // on disk by the first pass that measures it, is read back by every
    // pass after it.
    const bool from_scratch = shifted_mix && shifted_mix_done;
    const bool to_scratch = !sink && keep_shifted && !shifted_mix;
    if (to_scratch)
        shifted_mix = std::make_unique<ScratchFile>(scratch_folder);
    std::optional<Tracks> tracks;
    if (!from_scratch)
        tracks.emplace(scramble, material, options, threads);
    std::unique_ptr<Room> bus_room = room_of();
    // A stem in the room by a room of its own, so that the stems add up to
    // the mix.
    std::vector<std::unique_ptr<Room>> stem_rooms(room ? stems.size() : 0);
    for (std::unique_ptr<Room>& r : stem_rooms)
        r = room_of();
    // A stem's block on each thread: the stems are written by the threads
    // that render their talkers, each in order, a block behind the render.
    std::vector<std::vector<float>> stem(stems.empty() ? 0 : static_cast<std::size_t>(threads),
                                         std::vector<float>(values.size()));
    Tracks::Work write_stems;
    if (!stems.empty())
        write_stems = [&](std::size_t k, std::size_t w) {
            std::vector<float>& block = stem[w];
            if (stem_rooms.empty()) {
                tracks->track_at(k, block.data(), gain);
            } else {
                // The level after the room, as on the mix.
                tracks->track_at(k, block.data(), 1);
                stem_rooms[k]->process(block.data(), tracks->frames());
                if (gain != 1)
                    for (float& v : block)
                        v = static_cast<float>(v * gain);
            }
            stems[k]->write(block.data(), tracks->frames());
        };
    const auto frames_at = [this, step](std::int64_t first) {
        return static_cast<std::size_t>(std::min(step, length - first));
    };
    // Block `first` of `n` frames in `block` through the room, at `gain`,
    // through the stage, the measure and the sink, in order on this thread.
    // The tracks are rendered at unit gain and their sum taken to `gain` as
    // the mix of Mix takes it, kept on disk or not: the bus is the same
    // whatever sinks are asked for.
    const auto take = [&](std::int64_t first, std::size_t n, float* block, bool rendered) {
        if (rendered && bus_room)
            bus_room->process(block, n);
        if (rendered && to_scratch)
            shifted_mix->append(block, n * channels * sizeof(float));
        if (gain != 1)
            for (std::size_t i = 0; i < n * channels; ++i)
                block[i] = static_cast<float>(block[i] * gain);
        if (stage) {
            stage->mix(first, n, block, 0);
            stage->taken(0);
        }
        measured.measure.add(block, n * channels);
        if (meter)
            meter->add(block, n, channels);
        if (sink)
            sink->write(block, n);
        progress(n);
        if (sink)
            pieces_up_to(first + static_cast<std::int64_t>(n));
    };
    if (from_scratch) {
        for (std::int64_t first = 0; first < length; first += step) {
            const std::size_t n = frames_at(first);
            const std::size_t bytes = n * channels * sizeof(float);
            if (shifted_mix->read_at(static_cast<std::uint64_t>(first) * channels * sizeof(float),
                                     values.data(), bytes) != bytes)
                throw FileError("cannot read the scratch file of the shifted mix back");
            take(first, n, values.data(), false);
        }
    } else if (length > 0) {
        // A block is summed on the threads, each talker's a stripe of its
        // frames over every track in talker order (the same values as one
        // sum after another), as they render the next one and write its
        // stems; this thread meanwhile takes the block summed before it.
        std::vector<float> summed[2] = {values, std::move(values)};
        const std::size_t talkers = scramble.talkers.size();
        tracks->start(frames_at(0), 1);
        for (std::int64_t first = 0; first < length; first += step) {
            const std::size_t n = frames_at(first);
            tracks->wait();
            float* into = summed[(first / step) % 2].data();
            std::fill_n(into, n * channels, 0.0f);
            const bool more = first + step < length;
            tracks->start(more ? frames_at(first + step) : 0, 1,
                          [&, into, n](std::size_t k, std::size_t w) {
                              if (write_stems)
                                  write_stems(k, w);
                              const std::size_t from = n * k / talkers;
                              const std::size_t count = n * (k + 1) / talkers - from;
                              for (std::size_t j = 0; j < talkers; ++j)
                                  tracks->add_track(j, into + channels * from, from, count);
                          });
            if (first > 0)
                take(first - step, static_cast<std::size_t>(step),
                     summed[(first / step + 1) % 2].data(), true);
        }
        // The last block, summed by the threads' last call.
        tracks->wait();
        const std::int64_t last = (length - 1) / step * step;
        take(last, frames_at(last), summed[(last / step) % 2].data(), true);
    }
    if (to_scratch)
        shifted_mix_done = true;
    if (sink)
        pieces_up_to(length);
    measured.lufs = meter ? meter->lufs() : -HUGE_VAL;
    return measured;
}

void Blocks::write_kept(AudioSink& sink, double gain, bool measure, Measured& after,
                        LoudnessMeter* meter) {
    const unsigned channels = format.channels;
    std::vector<std::uint8_t> encoded;
    for (std::int64_t first = 0; first < length; first += block_frames) {
        const auto n = static_cast<std::size_t>(std::min(block_frames, length - first));
        float* values = kept.data() + static_cast<std::size_t>(first) * channels;
        if (!measure && !sink.encodes_apart()) {
            // Nothing to measure: the gain goes on as the sink takes them.
            sink.write_at_gain(values, n, channels, gain);
        } else {
            // As render() gives the block at `gain`, measured block by block.
            if (gain != 1)
                for (std::size_t i = 0; i < n * channels; ++i)
                    values[i] = static_cast<float>(values[i] * gain);
            Measure block;
            if (measure)
                block.add(values, n * channels);
            if (sink.encodes_apart()) {
                sink.encode(values, n, encoded);
                sink.write_encoded(encoded);
            } else {
                sink.write(values, n);
            }
            after.measure.add(block);
            if (meter)
                meter->add(values, n, channels);
        }
        progress(n);
        pieces_up_to(first + static_cast<std::int64_t>(n));
    }
}

} // namespace gorblet::run
