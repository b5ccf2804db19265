#include "run/Tracks.h"

#include "scramble/PitchShift.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace gorblet_run {

/// Runs a job for every talker on a few threads, each talker always on the
/// same one (talker k on thread k mod threads), and waits for all of them.
class TalkerPool {
public:
    TalkerPool(std::size_t talkers, int threads)
        : count(talkers), workers(static_cast<std::size_t>(std::max(threads, 1))),
          sync(static_cast<std::ptrdiff_t>(workers)) {
        for (std::size_t w = 1; w < workers; ++w)
            helpers.emplace_back([this, w] {
                for (;;) {
                    sync.arrive_and_wait();
                    if (stopping)
                        return;
                    share(w);
                    sync.arrive_and_wait();
                }
            });
    }
    ~TalkerPool() {
        stopping = true;
        if (!helpers.empty())
            sync.arrive_and_wait();
        for (std::thread& t : helpers)
            t.join();
    }
    TalkerPool(const TalkerPool&) = delete;
    TalkerPool& operator=(const TalkerPool&) = delete;

    /// job(k) for every talker; the first exception of any is thrown here.
    void run(const std::function<void(std::size_t)>& work) {
        job = &work;
        if (!helpers.empty())
            sync.arrive_and_wait();
        share(0);
        if (!helpers.empty())
            sync.arrive_and_wait();
        if (failure) {
            std::exception_ptr failed = failure;
            failure = nullptr;
            std::rethrow_exception(failed);
        }
    }

private:
    void share(std::size_t w) {
        try {
            for (std::size_t k = w; k < count; k += workers)
                (*job)(k);
        } catch (...) {
            const std::lock_guard guard(lock);
            if (!failure)
                failure = std::current_exception();
        }
    }

    const std::size_t count;
    const std::size_t workers;
    // Its phases order every write before it against every read after it.
    std::barrier<> sync;
    const std::function<void(std::size_t)>* job = nullptr;
    bool stopping = false;
    std::mutex lock;
    std::exception_ptr failure;
    std::vector<std::thread> helpers;
};

struct Tracks::Track {
    ChannelGains gains;
    std::size_t channel = 0;
    std::unique_ptr<TalkerStream> stream;
    // A shifted talker is read in order through its shift; a loop's seam
    // reads the shifted stream's start again, through a shift of its own.
    std::unique_ptr<TalkerStream> seamStream;
    std::unique_ptr<ShiftedReader> shifted;
    std::unique_ptr<ShiftedReader> seamShifted;
    std::int64_t pulled = 0;
    std::int64_t seamPulled = 0;
    std::vector<float> stereo = std::vector<float>(2 * static_cast<std::size_t>(block_frames));
    std::vector<float> start;
};

namespace {

/// The next `count` frames of `stream` at unit gain from `at` on, silence
/// past its end.
void pull(TalkerStream& stream, std::int64_t& at, float* out, std::size_t count) {
    std::fill(out, out + 2 * count, 0.0f);
    stream.addTo(at, count, out, ChannelGains{});
    at += static_cast<std::int64_t>(count);
}

} // namespace

Tracks::Tracks(const Scramble& s, const Material& material, const StreamingOptions& options,
               int threads)
    : length(s.length), loopFade(s.loopFade), channels(options.format.channels),
      channelPerTalker(options.layout == Layout::talkers) {
    const int rate = static_cast<int>(options.format.rateHz);
    const int fadeFrames = static_cast<int>(std::lround(options.fadeMs * rate / 1000.0));
    const auto stream_of = [&](const Talker& t) {
        return std::make_unique<TalkerStream>(t.plan, material.pauseFree(t.input),
                                              material.frames(t.input), fadeFrames,
                                              length + loopFade, loopFade == 0);
    };
    for (const Talker& talker : s.talkers) {
        auto t = std::make_unique<Track>();
        t->gains = talker.channels;
        t->channel = talker.channel;
        t->stream = stream_of(talker);
        if (talker.shiftSemitones != 0) {
            Track* self = t.get();
            t->shifted = std::make_unique<ShiftedReader>(
                rate, 2, talker.shiftSemitones,
                [self](float* out, std::size_t n) { pull(*self->stream, self->pulled, out, n); });
            if (loopFade > 0) {
                t->seamStream = stream_of(talker);
                t->seamShifted = std::make_unique<ShiftedReader>(
                    rate, 2, talker.shiftSemitones, [self](float* out, std::size_t n) {
                        pull(*self->seamStream, self->seamPulled, out, n);
                    });
            }
        }
        tracks.push_back(std::move(t));
    }
    pool = std::make_unique<TalkerPool>(tracks.size(), threads);
    // A loop's output starts its fade's length into the shifted stream.
    if (loopFade > 0)
        pool->run([this](std::size_t k) {
            Track& t = *tracks[k];
            for (std::int64_t done = 0; t.shifted && done < loopFade;) {
                const auto n =
                    static_cast<std::size_t>(std::min<std::int64_t>(loopFade - done, block_frames));
                t.shifted->read(t.stereo.data(), n);
                done += static_cast<std::int64_t>(n);
            }
        });
}

Tracks::~Tracks() = default;

void Tracks::next(std::size_t count) {
    frames = count;
    const std::int64_t from = at;
    pool->run([this, from, count](std::size_t k) { render(*tracks[k], from, count); });
    at += static_cast<std::int64_t>(count);
}

void Tracks::render(Track& t, std::int64_t from, std::size_t count) {
    float* s = t.stereo.data();
    if (t.shifted) {
        t.shifted->read(s, count);
    } else {
        std::fill(s, s + 2 * count, 0.0f);
        t.stream->addTo(from + loopFade, count, s, ChannelGains{});
    }
    // The seam of a loop: the talker's own end crossfaded into its start.
    if (loopFade > 0) {
        const std::int64_t seam = length - loopFade;
        const std::int64_t a = std::max(from, seam);
        const std::int64_t b = from + static_cast<std::int64_t>(count);
        if (a < b) {
            const auto n = static_cast<std::size_t>(b - a);
            t.start.resize(2 * n);
            if (t.seamShifted) {
                t.seamShifted->read(t.start.data(), n);
            } else {
                std::fill(t.start.begin(), t.start.end(), 0.0f);
                t.stream->addTo(a - seam, n, t.start.data(), ChannelGains{});
            }
            cross_seam(s + 2 * (a - from), t.start.data(), a - seam, n, loopFade);
        }
    }
    const ChannelGains& g = t.gains;
    for (std::size_t i = 0; i < count; ++i) {
        const float l = s[2 * i];
        const float r = s[2 * i + 1];
        s[2 * i] = g.leftToLeft * l + g.rightToLeft * r;
        s[2 * i + 1] = g.leftToRight * l + g.rightToRight * r;
    }
}

void Tracks::addTrack(std::size_t k, double gain, float* out) const {
    const Track& t = *tracks[k];
    const float* s = t.stereo.data();
    const auto at_gain = [gain](float v) { return static_cast<float>(v * gain); };
    if (channelPerTalker) {
        // A talker made mono by its gains, on a channel of its own.
        for (std::size_t i = 0; i < frames; ++i)
            out[channels * i + t.channel] += at_gain(s[2 * i]);
    } else if (channels == 2) {
        for (std::size_t i = 0; i < 2 * frames; ++i)
            out[i] += at_gain(s[i]);
    } else {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] += at_gain(0.5f * (s[2 * i] + s[2 * i + 1]));
    }
}

} // namespace gorblet_run
