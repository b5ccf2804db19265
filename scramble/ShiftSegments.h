#pragma once

/// A talker's stream shifted in segments on many threads: the stream is cut
/// at fixed frames (every `segment_seconds`), each segment shifted by a
/// shifter of its own that starts `lead_seconds` before it (so that the
/// library has settled when the segment begins) and runs `overlap_seconds`
/// past its end, where it is crossfaded at equal power into the next. The
/// segments of every talker are shifted by a ShiftWorkers pool ahead of
/// where they are read, so that a few talkers keep every core busy. A
/// segment is read as its shift goes, in chunks that go once read, so that
/// a talker holds little more than the part of its next segment shifted
/// ahead. As the cuts lie at fixed frames and each segment depends on the
/// stream alone, the output is the same whatever the number of threads.

#include "scramble/Voices.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace gorblet::scramble {

inline constexpr double segment_seconds = 6;
inline constexpr double lead_seconds = 0.4;
inline constexpr double overlap_seconds = 0.02;

/// How many segments may be shifted at once at `rate_hz` within the memory
/// kept for shifting (96 MiB): a stereo shifter at 44100 Hz holds some
/// 10 MiB, 7 of them Rubber Band's finer engine and the rest what it shifts
/// ahead of the reading, in proportion to the rate. At least 2.
int shifters_within_memory(int rate_hz);

/// Threads that shift segments handed to them, first come first served. It
/// must go before the SegmentedShift objects it shifts for.
class ShiftWorkers {
public:
    /// `threads` 0 or more: with none, every segment is shifted by the
    /// thread that reads it; with some, by them alone, so that no more
    /// shifters than threads hold their memory at once.
    explicit ShiftWorkers(int threads);
    /// Waits for the segments being shifted; those not begun are dropped.
    ~ShiftWorkers();
    ShiftWorkers(const ShiftWorkers&) = delete;
    ShiftWorkers& operator=(const ShiftWorkers&) = delete;

    void add(std::function<void()> job);
    /// Whether it has threads; without, every segment is shifted by its
    /// reader.
    bool any() const { return !threads.empty(); }

private:
    void serve();
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::vector<std::thread> threads;
};

class SegmentedShift {
public:
    /// Writes the frames of the unshifted stream from `first` on, `count`
    /// of them, to `out` (interleaved stereo), silence past its end; calls
    /// go forward.
    using Reader = std::function<void(std::int64_t first, std::size_t count, float* out)>;
    /// Makes a reader of the stream of its own, on any thread.
    using Source = std::function<Reader()>;

    /// The stream of `source` at `rate_hz` shifted to `voice`, its segments
    /// shifted by `workers` up to `ahead` segments past the one read.
    SegmentedShift(ShiftWorkers& workers, int rate_hz, const Voice& voice, Source source,
                   int ahead = 1);
    /// Waits for its segments that workers are shifting.
    ~SegmentedShift();
    SegmentedShift(const SegmentedShift&) = delete;
    SegmentedShift& operator=(const SegmentedShift&) = delete;

    /// Writes the next `frames` frames of the shifted stream to `out`.
    void read(float* out, std::size_t frames);

private:
    struct Segment;
    std::shared_ptr<Segment> segment(std::int64_t j);
    void ensure(std::int64_t j);
    void shift(Segment& s, std::int64_t j);
    void run(Segment& s, std::int64_t j);
    void publish(Segment& s, std::vector<float>& chunk);

    ShiftWorkers& workers;
    int rate;
    Voice voice;
    Source source;
    int ahead;
    std::int64_t length; // of a segment
    std::int64_t lead;
    std::int64_t overlap;
    std::vector<float> rise; // the next segment's gain over the overlap
    std::mutex lock;
    std::condition_variable done;
    std::map<std::int64_t, std::shared_ptr<Segment>> segments;
    std::int64_t at = 0; // frames read
    std::size_t running = 0;
};

} // namespace gorblet::scramble
