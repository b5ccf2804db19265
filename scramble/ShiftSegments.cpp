#include "scramble/ShiftSegments.h"

#include "scramble/PitchShift.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gorblet::scramble {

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

/// The shifted frames of segment j from its first frame to the end of its
/// overlap, once shifted.
struct SegmentedShift::Segment {
    enum class State { waiting, shifting, ready } state = State::waiting;
    std::vector<float> values;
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

void SegmentedShift::shift(Segment& s, std::int64_t j) const {
    PitchShift shifter(rate, 2, voice.semitones, voice.formant_percent);
    const std::int64_t first = j * length;
    const std::int64_t from = std::max<std::int64_t>(0, first - lead);
    const std::int64_t to = first + length + overlap;
    constexpr std::size_t block = 65536;
    std::vector<float> in(2 * block), out(2 * block);
    // What the lead gives is dropped as it comes.
    auto skip = static_cast<std::size_t>(2 * (first - from));
    std::vector<float>& kept = s.values;
    kept.reserve(2 * static_cast<std::size_t>(to - first));
    const auto keep = [&](const float* v, std::size_t values) {
        const std::size_t dropped = std::min(skip, values);
        skip -= dropped;
        kept.insert(kept.end(), v + dropped, v + values);
    };
    const Reader reader = source();
    for (std::int64_t p = from; p < to;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(to - p, block));
        reader(p, n, in.data());
        keep(out.data(), 2 * shifter.process(in.data(), n, out.data()));
        p += static_cast<std::int64_t>(n);
    }
    std::vector<float> rest;
    shifter.flush(rest);
    keep(rest.data(), rest.size());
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
        try {
            shift(*s, j);
        } catch (...) {
            s->failure = std::current_exception();
        }
        {
            const std::lock_guard guard(lock);
            s->state = Segment::State::ready;
            --running;
        }
        done.notify_all();
    });
}

void SegmentedShift::read(float* out, std::size_t frames) {
    for (std::size_t i = 0; i < frames;) {
        const std::int64_t j = at / length;
        std::shared_ptr<Segment> s;
        {
            std::unique_lock guard(lock);
            for (std::int64_t k = j; k <= j + ahead; ++k)
                ensure(k);
            s = segment(j);
            if (s->state == Segment::State::waiting && !workers.any()) {
                s->state = Segment::State::shifting;
                ++running;
                guard.unlock();
                try {
                    shift(*s, j);
                } catch (...) {
                    s->failure = std::current_exception();
                }
                guard.lock();
                s->state = Segment::State::ready;
                --running;
                done.notify_all();
            }
            done.wait(guard, [&] { return s->state == Segment::State::ready; });
            // The segment before is needed no more once its overlap is read.
            if (at - j * length >= overlap)
                segments.erase(j - 1);
        }
        if (s->failure)
            std::rethrow_exception(s->failure);
        const std::int64_t offset = at - j * length;
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(frames - i), length - offset));
        const float* v = s->values.data() + 2 * offset;
        std::copy(v, v + 2 * n, out + 2 * i);
        if (j > 0 && offset < overlap) {
            // The overlap: the segment before falls as this one rises.
            std::shared_ptr<Segment> before;
            {
                const std::lock_guard guard(lock);
                before = segments.at(j - 1);
            }
            const float* b = before->values.data() + 2 * (length + offset);
            const auto m = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(n), overlap - offset));
            for (std::size_t k = 0; k < m; ++k) {
                const auto r = rise[static_cast<std::size_t>(offset) + k];
                const auto f = rise[static_cast<std::size_t>(overlap - 1 - offset) - k];
                out[2 * (i + k)] = r * v[2 * k] + f * b[2 * k];
                out[2 * (i + k) + 1] = r * v[2 * k + 1] + f * b[2 * k + 1];
            }
        }
        at += static_cast<std::int64_t>(n);
        i += n;
    }
}

} // namespace gorblet::scramble
