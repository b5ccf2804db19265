#pragma once

/// Each talker's track on its own, in the output's channels, rendered a
/// block at a time and in order: for talkers shifted in pitch (a shift is
/// stateful and must hear its stream in order), for stems (a file per
/// talker) and for a channel per talker. The mix is the sum of the tracks
/// in talker order, so that the stems add up to it; every talker is always
/// rendered by the same worker, so the output is the same whatever the
/// number of threads.

#include "run/Material.h"
#include "run/Mix.h"
#include "run/Stage.h"
#include "scramble/ShiftSegments.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace gorblet::run {

class TalkerPool;

class Tracks {
public:
    /// The frames a block of `talkers` tracks holds at most: fewer for many
    /// talkers, as each keeps a few blocks of its own.
    static std::int64_t block_frames_for(std::size_t talkers) {
        return talkers <= 16 ? 65536 : 16384;
    }

    /// The talkers of `scramble` over `material`, with the fades, placement
    /// and channels of `options`, rendered on `threads` threads.
    Tracks(const Scramble& scramble, const Material& material, const StreamingOptions& options,
           int threads);
    /// The `talkers` of `request` (their inputs, gains, places and voices;
    /// their plans left empty) without end, each drawing its pieces as it
    /// goes from talker_draw(request.seed, k) as EndlessMix does.
    Tracks(const Request& request, const std::vector<Talker>& talkers, const Material& material,
           int threads);
    ~Tracks();
    Tracks(const Tracks&) = delete;
    Tracks& operator=(const Tracks&) = delete;

    /// work(k, worker) for talker k on the thread that renders it, `worker`
    /// counted from 0 below the number of threads.
    using Work = std::function<void(std::size_t, std::size_t)>;

    /// Starts rendering the next `count` frames (at most block_frames_for() the talkers) of
    /// every talker at `gain`, from where the last block ended (the first
    /// from frame 0), on the threads, each talker after `first` (which may
    /// read the block before); the caller may read the block before
    /// meanwhile.
    void start(std::size_t count, double gain, const Work& first = {});
    /// Waits for the block started last, which becomes the one read; the
    /// first exception of its work is thrown here.
    void wait();

    /// Adds talker `k`'s block to `out`, in the output's channels
    /// (interleaved): the mix is these sums from 0 in talker order.
    void add_track(std::size_t k, float* out) const;
    /// Talker `k`'s block alone into `out`, each value at `gain`: the
    /// values of add_track() to zeros, then scaled, in one pass where it can.
    void track_at(std::size_t k, float* out, double gain) const;
    /// The same of the block's frames from `from` on, `count` of them, into
    /// `out`, which holds those frames alone.
    void add_track(std::size_t k, float* out, std::size_t from, std::size_t count) const;
    /// The frames of the block read.
    std::size_t frames() const { return frames_read; }

private:
    struct Track;
    using SourceOf =
        std::function<std::unique_ptr<TalkerSource>(std::size_t k, const Talker& talker)>;
    /// A track for each of `talkers`, reading its source from `source_of`.
    /// Talkers shifted on their own have their segments shifted on
    /// `shift_threads`.
    void build(const std::vector<Talker>& talkers, int rate, int threads, int shift_threads,
               const SourceOf& source_of);
    void render(Track& t, std::int64_t from, std::size_t count, double gain,
                std::size_t into) const;
    /// The seam of a loop over frames `from` on, `count` of them, of `t`'s
    /// block `values` in `sides` channels: read(first, n) puts the frames of
    /// its start into t.start.
    template <typename Read>
    void cross_loop_seam(Track& t, std::int64_t from, std::size_t count, float* values,
                         std::size_t sides, const Read& read) const;

    std::vector<std::unique_ptr<Track>> tracks;
    std::unique_ptr<TalkerPool> pool;
    // Gone before the tracks whose segments it shifts.
    std::unique_ptr<ShiftWorkers> workers;
    const std::int64_t length;
    const std::int64_t loop_fade;
    const std::int64_t block_frames;
    const std::size_t channels;
    const bool channel_per_talker;
    std::int64_t at = 0;
    std::size_t frames_read = 0;
    std::size_t pending = 0; // of the block started
    std::size_t current = 0; // the values read
};

} // namespace gorblet::run
