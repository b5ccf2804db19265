#include "run/Tracks.h"

#include "run/Endless.h"
#include "run/Run.h"
#include "run/TalkerPool.h"
#include "scramble/PortableRandom.h"

#include "scramble/ShiftSegments.h"
#ifdef GORBLET_HAVE_FFTW
#include "spatial/Convolver.h"
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace gorblet::run {

using namespace gorblet::scramble;

namespace {

/// A talker of a finite output: its stream over its plan.
class PlannedSource : public TalkerSource {
public:
    explicit PlannedSource(std::unique_ptr<TalkerStream> s) : stream(std::move(s)) {}
    void add_to(std::int64_t first, std::size_t count, float* out) override {
        stream->add_to(first, count, out, ChannelGains{});
    }
    bool add_placed(std::int64_t first, std::size_t count, float* out, const ChannelGains& gains,
                    bool mean, float* heads) override {
        add_talker(*stream, first, count, out, gains, mean, heads);
        return true;
    }

private:
    std::unique_ptr<TalkerStream> stream;
};

/// A talker without end: its pieces drawn as it goes, read forward only.
class EndlessSource : public TalkerSource {
public:
    explicit EndlessSource(EndlessTalker t) : talker(std::move(t)) {}
    void add_to(std::int64_t first, std::size_t count, float* out) override {
        talker.add_to(first, count, out, ChannelGains{}, reads, float_reads);
    }

private:
    EndlessTalker talker;
    std::vector<std::int16_t> reads;
    std::vector<float> float_reads;
};

} // namespace

struct Tracks::Track {
    ChannelGains gains;
    std::size_t channel = 0;
    std::unique_ptr<TalkerSource> stream;
    // A shifted talker is read in order through its shift; a loop's seam
    // reads the shifted stream's start again, through a shift of its own.
    std::unique_ptr<SegmentedShift> shifted;
    std::unique_ptr<SegmentedShift> seam_shifted;
    std::vector<float> stereo;
    std::vector<float> start;
    // In a scene: the gains of its channels, or its ears' convolution of
    // its mono signal, which hears the talker in order from frame 0.
    std::vector<float> encoding;
#ifdef GORBLET_HAVE_FFTW
    std::unique_ptr<spatial::Convolver> ears;
#endif
    bool convolved = false;
    // Neither shifted nor on a channel or in a scene of its own: read
    // placed, as the mix of Mix adds it, the heads of its pieces apart, so
    // that the bus is the same sum whether it is made of tracks or of that
    // mix.
    bool placed = false;
    std::vector<float> heads[2];
    std::vector<float> mono;
    // A block at its gain in its own channels: both, or one (mono, or made
    // mono for a channel of its own); one being rendered while the other is
    // read.
    std::vector<float> values[2];
};

namespace {

/// The threads that shift the segments of talkers shifted on their own:
/// as many as were asked for, or every core.
int shifting_threads(const StreamingOptions& options) {
    return options.render.threads > 0
               ? options.render.threads
               : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

} // namespace

Tracks::Tracks(const Scramble& s, const Material& material, const StreamingOptions& options,
               int threads)
    : length(s.length), loop_fade(s.loop_fade), block_frames(block_frames_for(s.talkers.size())),
      channels(options.format.channels),
      channel_per_talker(options.render.layout == Layout::talkers) {
    const int rate = static_cast<int>(options.format.rate_hz);
    const int fade_frames = static_cast<int>(std::lround(options.render.fade_ms * rate / 1000.0));
    // Sources are made again for the segments of a shift, on its threads,
    // after the constructor: nothing of its own is taken by reference.
    build(s.talkers, rate, threads, shifting_threads(options),
          [&material, fade_frames, total = length + loop_fade,
           fade_ends = loop_fade == 0](std::size_t, const Talker& t) {
              return std::make_unique<PlannedSource>(std::make_unique<TalkerStream>(
                  t.plan, material.pause_free(t.input), material.frames(t.input, t.voice.bank),
                  fade_frames, total, fade_ends));
          });
}

Tracks::Tracks(const Request& request, const std::vector<Talker>& talkers, const Material& material,
               int threads)
    : length(std::numeric_limits<std::int64_t>::max()), loop_fade(0),
      block_frames(block_frames_for(talkers.size())), channels(request.streaming->format.channels),
      channel_per_talker(request.streaming->render.layout == Layout::talkers) {
    const StreamingOptions& options = *request.streaming;
    const int rate = static_cast<int>(options.format.rate_hz);
    const int fade_frames = static_cast<int>(std::lround(options.render.fade_ms * rate / 1000.0));
    build(talkers, rate, threads, shifting_threads(options),
          [&request, &material, rate, fade_frames](std::size_t k, const Talker& t) {
              const PauseFree& map = material.pause_free(t.input);
              return std::make_unique<EndlessSource>(EndlessTalker(
                  map, material.frames(t.input, t.voice.bank),
                  PlanSource(map.frames(), request.intelligibility,
                             talker_draw(request.seed, static_cast<int>(k) + 1), Timing::at(rate)),
                  fade_frames));
          });
}

void Tracks::build(const std::vector<Talker>& talkers, int rate, int threads, int shift_threads,
                   const SourceOf& source_of) {
    const bool shifting = std::any_of(talkers.begin(), talkers.end(), [](const Talker& t) {
        return t.voice.shifted() && t.voice.bank < 0;
    });
    // On one thread the readers shift their own segments; on more, no more
    // shifters at once than the memory kept for them holds.
    shift_threads = std::min(shift_threads, shifters_within_memory(rate));
    workers = std::make_unique<ShiftWorkers>(shifting && shift_threads > 1 ? shift_threads : 0);
    pool = std::make_unique<TalkerPool>(talkers.size(), threads);
    const std::atomic<bool>* abandoned = &pool->abandoned();
    for (std::size_t k = 0; k < talkers.size(); ++k) {
        const Talker& talker = talkers[k];
        auto t = std::make_unique<Track>();
        t->stereo.resize(2 * static_cast<std::size_t>(block_frames));
        t->gains = talker.channels;
        t->channel = talker.channel;
        t->encoding = talker.encoding;
#ifdef GORBLET_HAVE_FFTW
        if (talker.ears) {
            t->ears = std::make_unique<spatial::Convolver>(talker.ears);
            t->convolved = true;
        }
#endif
        t->stream = source_of(k, talker);
        const Voice& voice = talker.voice;
        if (voice.shifted() && voice.bank < 0) {
            // Each segment of the shift reads the talker through a source of
            // its own, at unit gain.
            const SegmentedShift::Source source = [abandoned, source_of, k, &talker] {
                std::shared_ptr<TalkerSource> stream = source_of(k, talker);
                return [abandoned, stream](std::int64_t first, std::size_t n, float* out) {
                    // A shift is seconds of work: an interrupt ends it here.
                    if (*abandoned)
                        throw Interrupted{};
                    std::fill(out, out + 2 * n, 0.0f);
                    stream->add_to(first, n, out);
                };
            };
            t->shifted = std::make_unique<SegmentedShift>(*workers, rate, voice, source);
            if (loop_fade > 0)
                t->seam_shifted = std::make_unique<SegmentedShift>(*workers, rate, voice, source);
        }
        // Asked of the source once, with no frames, so that no thread
        // changes it while others sum the tracks.
        t->placed = !t->shifted && !channel_per_talker && t->encoding.empty() && !t->convolved &&
                    channels <= 2 &&
                    t->stream->add_placed(0, 0, nullptr, ChannelGains{}, channels == 1, nullptr);
        tracks.push_back(std::move(t));
    }
    // A loop's output starts its fade's length into the shifted stream.
    if (loop_fade > 0) {
        pool->start([this](std::size_t k, std::size_t) {
            Track& t = *tracks[k];
            for (std::int64_t done = 0; t.shifted && done < loop_fade;) {
                const auto n = static_cast<std::size_t>(std::min(loop_fade - done, block_frames));
                t.shifted->read(t.stereo.data(), n);
                done += static_cast<std::int64_t>(n);
            }
        });
        pool->wait();
    }
}

Tracks::~Tracks() {
    // A block still being rendered reads what is destroyed below.
    try {
        pool->wait();
    } catch (...) {
        // The run fails already; its own exception is the one to tell.
    }
}

void Tracks::start(std::size_t count, double gain, const Work& first) {
    const std::int64_t from = at;
    const std::size_t into = 1 - current;
    pool->start([this, from, count, gain, into, first](std::size_t k, std::size_t w) {
        if (first)
            first(k, w);
        render(*tracks[k], from, count, gain, into);
    });
    at += static_cast<std::int64_t>(count);
    pending = count;
}

void Tracks::wait() {
    pool->wait();
    current = 1 - current;
    frames_read = pending;
}

void Tracks::render(Track& t, std::int64_t from, std::size_t count, double gain,
                    std::size_t into) const {
    const ChannelGains& g = t.gains;
    // The mix's gain taken into the talker's.
    const auto scaled = [gain](float x) { return static_cast<float>(x * gain); };
    if (t.placed) {
        std::vector<float>& v = t.values[into];
        std::vector<float>& h = t.heads[into];
        v.assign(channels * count, 0.0f);
        h.assign(channels * count, 0.0f);
        const ChannelGains at_gain{scaled(g.left_to_left), scaled(g.right_to_left),
                                   scaled(g.left_to_right), scaled(g.right_to_right)};
        const bool mean = channels == 1;
        t.stream->add_placed(from + loop_fade, count, v.data(), at_gain, mean, h.data());
        cross_loop_seam(t, from, count, v.data(), channels, [&](std::int64_t a, std::size_t n) {
            // At the seam the talker's own values are crossfaded whole, as
            // the mix of Mix crossfades them.
            const std::size_t off =
                channels * static_cast<std::size_t>(a + length - loop_fade - from);
            for (std::size_t i = off; i < off + channels * n; ++i) {
                v[i] += h[i];
                h[i] = 0;
            }
            t.stream->add_placed(a, n, t.start.data(), at_gain, mean, nullptr);
        });
        return;
    }
    float* s = t.stereo.data();
    if (t.shifted) {
        t.shifted->read(s, count);
    } else {
        std::fill(s, s + 2 * count, 0.0f);
        t.stream->add_to(from + loop_fade, count, s);
    }
    cross_loop_seam(t, from, count, s, 2, [&](std::int64_t a, std::size_t n) {
        if (t.seam_shifted)
            t.seam_shifted->read(t.start.data(), n);
        else
            t.stream->add_to(a, n, t.start.data());
    });
    // Placed, then at the mix's gain, in the track's own channels.
    const bool encoded = !t.encoding.empty();
    const bool both = channels == 2 && !channel_per_talker && !encoded && !t.convolved;
    t.values[into].resize((both ? 2 : 1) * count);
    float* v = t.values[into].data();
    // Three loops without a branch, which the compiler vectorises.
    const float ll = scaled(g.left_to_left), rl = scaled(g.right_to_left);
    const float lr = scaled(g.left_to_right), rr = scaled(g.right_to_right);
    const auto left = [ll, rl, s](std::size_t i) { return ll * s[2 * i] + rl * s[2 * i + 1]; };
    const auto right = [lr, rr, s](std::size_t i) { return lr * s[2 * i] + rr * s[2 * i + 1]; };
    if (both) {
        for (std::size_t i = 0; i < count; ++i) {
            v[2 * i] = left(i);
            v[2 * i + 1] = right(i);
        }
    } else if (channel_per_talker || encoded) {
        // Its gains made it mono; an encoded track gets its channels as the
        // tracks are summed, which reads a quarter of the values or less.
        for (std::size_t i = 0; i < count; ++i)
            v[i] = left(i);
    } else if (t.convolved) {
        // Its gains made it mono; its ears give its two channels.
        t.mono.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            t.mono[i] = left(i);
        t.values[into].resize(2 * count);
#ifdef GORBLET_HAVE_FFTW
        t.ears->process(t.mono.data(), 1, count, t.values[into].data(), 2);
#endif
    } else {
        for (std::size_t i = 0; i < count; ++i)
            v[i] = 0.5f * (left(i) + right(i));
    }
}

template <typename Read>
void Tracks::cross_loop_seam(Track& t, std::int64_t from, std::size_t count, float* values,
                             std::size_t sides, const Read& read) const {
    // The talker's own end crossfaded into its start.
    if (loop_fade == 0)
        return;
    const std::int64_t seam = length - loop_fade;
    const std::int64_t a = std::max(from, seam);
    const std::int64_t b = from + static_cast<std::int64_t>(count);
    if (a >= b)
        return;
    const auto n = static_cast<std::size_t>(b - a);
    t.start.assign(sides * n, 0.0f);
    read(a - seam, n);
    cross_seam(values + sides * static_cast<std::size_t>(a - from), t.start.data(), a - seam, n,
               loop_fade, sides);
}

void Tracks::add_track(std::size_t k, float* out) const {
    add_track(k, out, 0, frames_read);
}

void Tracks::track_at(std::size_t k, float* out, double gain) const {
    const Track& t = *tracks[k];
    const std::size_t n = channels * frames_read;
    const auto at_gain = [gain](float x) { return static_cast<float>(x * gain); };
    if (channel_per_talker || !t.encoding.empty()) {
        std::fill_n(out, n, 0.0f);
        add_track(k, out);
        for (std::size_t i = 0; i < n; ++i)
            out[i] = at_gain(out[i]);
        return;
    }
    // 0 + v is v: a track's values are never -0, being sums from +0.
    const float* v = t.values[current].data();
    if (t.placed) {
        const float* h = t.heads[current].data();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = at_gain(v[i] + h[i]);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = at_gain(v[i]);
    }
}

void Tracks::add_track(std::size_t k, float* out, std::size_t from, std::size_t count) const {
    const Track& t = *tracks[k];
    const float* v = t.values[current].data();
    if (channel_per_talker) {
        v += from;
        for (std::size_t i = 0; i < count; ++i)
            out[channels * i + t.channel] += v[i];
    } else if (!t.encoding.empty()) {
        v += from;
        const float* e = t.encoding.data();
        if (channels == 4) {
            // First order, the common bed, with its four gains held in
            // registers.
            const float w = e[0], y = e[1], z = e[2], x = e[3];
            for (std::size_t i = 0; i < count; ++i) {
                out[4 * i] += w * v[i];
                out[4 * i + 1] += y * v[i];
                out[4 * i + 2] += z * v[i];
                out[4 * i + 3] += x * v[i];
            }
        } else {
            for (std::size_t i = 0; i < count; ++i)
                for (std::size_t c = 0; c < channels; ++c)
                    out[channels * i + c] += e[c] * v[i];
        }
    } else {
        // A track in the output's one or two channels; a placed one's heads
        // after the rest of it, as the mix of Mix adds them.
        v += channels * from;
        if (t.placed) {
            const float* h = t.heads[current].data() + channels * from;
            for (std::size_t i = 0; i < channels * count; ++i)
                out[i] = (out[i] + v[i]) + h[i];
        } else {
            for (std::size_t i = 0; i < channels * count; ++i)
                out[i] += v[i];
        }
    }
}

} // namespace gorblet::run
