#include "scramble/ShiftSegments.h"

#include "scramble/PitchShift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gorblet::scramble {

int shifters_within_memory(int rate_hz) {
    constexpr double budget_mib = 96, mib_at_44100 = 10;
    return std::max(2, static_cast<int>(budget_mib / (mib_at_44100 * rate_hz / 44100.0)));
}

ShiftWorkers::ShiftWorkers(int count) {
    for (int t = 0; t < count; ++t)
        threads.emplace_back([this] { serve(); });
}

ShiftWorkers::~ShiftWorkers() {
    {
        const std::lock_guard guard(lock);
        stopping = true;
        jobs.clear();
    }
    changed.notify_all();
    for (std::thread& t : threads)
        t.join();
}

void ShiftWorkers::add(std::function<void()> job) {
    if (threads.empty())
        return; // the reader shifts it
    {
        const std::lock_guard guard(lock);
        jobs.push_back(std::move(job));
    }
    changed.notify_one();
}

void ShiftWorkers::serve() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [this] { return stopping || !jobs.empty(); });
            if (stopping)
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

namespace {

/// Frames of a chunk of a segment's shift: what a shifter is fed at once,
/// and what a reader can take or let go of at once.
constexpr std::int64_t chunk_frames = 4096;

} // namespace

/// The shifted frames of segment j from its first frame to the end of its
/// overlap, as they are shifted: chunk c holds those from c * chunk_frames
/// on. Chunks read that the next segment's overlap does not need are let go.
struct SegmentedShift::Segment {
    enum class State { waiting, shifting, ready } state = State::waiting;
    std::vector<std::vector<float>> chunks;
    std::int64_t shifted = 0; // frames in the chunks
    std::exception_ptr failure;
};

SegmentedShift::SegmentedShift(ShiftWorkers& w, int rate_hz, const Voice& v, Source s, int a)
    : workers(w), rate(rate_hz), voice(v), source(std::move(s)), ahead(a),
      length(std::llround(segment_seconds * rate_hz)), lead(std::llround(lead_seconds * rate_hz)),
      overlap(std::llround(overlap_seconds * rate_hz)) {
    for (std::int64_t k = 0; k < overlap; ++k)
        rise.push_back(static_cast<float>(std::sin(
            std::numbers::pi / 2 * (static_cast<double>(k) + 0.5) / static_cast<double>(overlap))));
}

SegmentedShift::~SegmentedShift() {
    std::unique_lock guard(lock);
    done.wait(guard, [this] { return running == 0; });
}

std::shared_ptr<SegmentedShift::Segment> SegmentedShift::segment(std::int64_t j) {
    auto& s = segments[j];
    if (!s)
        s = std::make_shared<Segment>();
    return s;
}

void SegmentedShift::publish(Segment& s, std::vector<float>& chunk) {
    {
        const std::lock_guard guard(lock);
        s.shifted += static_cast<std::int64_t>(chunk.size() / 2);
        s.chunks.push_back(std::move(chunk));
    }
    chunk.clear();
    done.notify_all();
}

void SegmentedShift::shift(Segment& s, std::int64_t j) {
    PitchShift shifter(rate, 2, voice.semitones, voice.formant_percent);
    const std::int64_t first = j * length;
    const std::int64_t from = std::max<std::int64_t>(0, first - lead);
    const std::int64_t to = first + length + overlap;
    constexpr auto chunk_values = static_cast<std::size_t>(2 * chunk_frames);
    std::vector<float> in(chunk_values), out(chunk_values), chunk;
    // What the lead gives is dropped as it comes.
    auto skip = static_cast<std::size_t>(2 * (first - from));
    const auto keep = [&](const float* v, std::size_t values) {
        const std::size_t dropped = std::min(skip, values);
        skip -= dropped;
        for (std::size_t i = dropped; i < values;) {
            chunk.reserve(chunk_values);
            const std::size_t n = std::min(values - i, chunk_values - chunk.size());
            chunk.insert(chunk.end(), v + i, v + i + n);
            i += n;
            if (chunk.size() == chunk_values)
                publish(s, chunk);
        }
    };
    const Reader reader = source();
    for (std::int64_t p = from; p < to;) {
        const auto n = static_cast<std::size_t>(std::min(to - p, chunk_frames));
        reader(p, n, in.data());
        keep(out.data(), 2 * shifter.process(in.data(), n, out.data()));
        p += static_cast<std::int64_t>(n);
    }
    std::vector<float> rest;
    shifter.flush(rest);
    keep(rest.data(), rest.size());
    if (!chunk.empty())
        publish(s, chunk);
}

void SegmentedShift::run(Segment& s, std::int64_t j) {
    // Begun on the caller's lock, which marked it shifting.
    std::exception_ptr failure;
    try {
        shift(s, j);
    } catch (...) {
        failure = std::current_exception();
    }
    // Told on the lock: once it is let go, the destructor may end `done`.
    const std::lock_guard guard(lock);
    s.failure = failure;
    s.state = Segment::State::ready;
    --running;
    done.notify_all();
}

void SegmentedShift::ensure(std::int64_t j) {
    // On the caller's lock.
    std::shared_ptr<Segment> s = segment(j);
    if (s->state != Segment::State::waiting)
        return;
    // Handed to the workers; whoever comes first shifts it.
    workers.add([this, s, j] {
        {
            const std::lock_guard guard(lock);
            if (s->state != Segment::State::waiting)
                return;
            s->state = Segment::State::shifting;
            ++running;
        }
        run(*s, j);
    });
}

void SegmentedShift::read(float* out, std::size_t frames) {
    const auto values_at = [](const Segment& s, std::int64_t frame) {
        return s.chunks[static_cast<std::size_t>(frame / chunk_frames)].data() +
               2 * (frame % chunk_frames);
    };
    for (std::size_t i = 0; i < frames;) {
        const std::int64_t j = at / length;
        const std::int64_t offset = at - j * length;
        // Taken on the lock; the chunks they lie in stay until this reader
        // lets them go.
        const float* v = nullptr;
        const float* b = nullptr;
        std::int64_t n = 0;
        {
            std::unique_lock guard(lock);
            for (std::int64_t k = j; k <= j + ahead; ++k)
                ensure(k);
            const std::shared_ptr<Segment> s = segment(j);
            if (s->state == Segment::State::waiting && !workers.any()) {
                s->state = Segment::State::shifting;
                ++running;
                guard.unlock();
                run(*s, j);
                guard.lock();
            }
            done.wait(guard,
                      [&] { return s->shifted > offset || s->state == Segment::State::ready; });
            if (s->failure)
                std::rethrow_exception(s->failure);
            n = std::min({static_cast<std::int64_t>(frames - i), length - offset,
                          s->shifted - offset, chunk_frames - offset % chunk_frames});
            v = values_at(*s, offset);
            if (j > 0 && offset < overlap) {
                // The overlap: the segment before falls as this one rises.
                const std::shared_ptr<Segment> before = segments.at(j - 1);
                done.wait(guard, [&] { return before->state == Segment::State::ready; });
                if (before->failure)
                    std::rethrow_exception(before->failure);
                const std::int64_t tail = length + offset;
                n = std::min({n, overlap - offset, chunk_frames - tail % chunk_frames});
                b = values_at(*before, tail);
            }
        }
        const auto m = static_cast<std::size_t>(n);
        std::copy(v, v + 2 * m, out + 2 * i);
        if (b) {
            for (std::size_t k = 0; k < m; ++k) {
                const auto r = rise[static_cast<std::size_t>(offset) + k];
                const auto f = rise[static_cast<std::size_t>(overlap - 1 - offset) - k];
                out[2 * (i + k)] = r * v[2 * k] + f * b[2 * k];
                out[2 * (i + k) + 1] = r * v[2 * k + 1] + f * b[2 * k + 1];
            }
        }
        at += n;
        i += m;
        const std::int64_t past = offset + n;
        const std::lock_guard guard(lock);
        // A chunk read goes unless the next segment's overlap reads it.
        if (past % chunk_frames == 0 && past <= length)
            segments.at(j)->chunks[static_cast<std::size_t>(past / chunk_frames - 1)] = {};
        // The segment before is needed no more once its overlap is read.
        if (j > 0 && past >= overlap)
            segments.erase(j - 1);
    }
}

} // namespace gorblet::scramble
