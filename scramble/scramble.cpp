#include "scramble/scramble.h"

#include "scramble/Render.h"
#include "scramble/Silence.h"

#include <cassert>
#include <climits>
#include <ostream>

namespace gorblet::scramble {

namespace {

bool silent_beyond(const sample& s, int threshold) {
    assert(threshold >= 0);
    const auto t = static_cast<std::uint32_t>(threshold);
    return !gorblet::scramble::any_beyond(s.left_values(), t) &&
           !gorblet::scramble::any_beyond(s.right_values(), t);
}

} // namespace

bool silent(const sample& s, int max_amplitude) {
    assert(max_amplitude >= 0);
    // 5 % truncated toward zero, exactly, without going through 0.05 in
    // floating point.
    return silent_beyond(s, silence_threshold(max_amplitude));
}

PauseFree remove_pauses(const sample& whole, sample& piece, sample& pause_free, int max_amplitude) {
    return remove_pauses_beyond(whole, piece, pause_free, silence_threshold(max_amplitude));
}

PauseFree remove_pauses_beyond(const sample& whole, sample& piece, sample& pause_free,
                               int threshold) {
    assert(pause_free.getLength() == 0);
    PauseFree kept;
    const int n = whole.getLength();
    kept.input_frames = n;
    // Counted in chunks: stepping a start past the last one would overflow
    // an int on inputs within 1764 frames of INT_MAX.
    const int chunks = n == 0 ? 0 : (n - 1) / chunk_frames + 1;
    // Room for every chunk at once: growing step by step would copy the
    // material over and over on hours of audio, and pages a mostly silent
    // input never fills are never touched.
    pause_free.reserve(static_cast<std::size_t>(chunks) * chunk_frames);
    kept.chunks.reserve(static_cast<std::size_t>(chunks));
    for (int c = 0; c < chunks; ++c) {
        // Every chunk starts at its own multiple of 1764; the position snip
        // hands back is of no use here.
        int position = c * chunk_frames;
        whole.snip(piece, position, chunk_frames);
        if (!silent_beyond(piece, threshold)) {
            pause_free.append_frames(piece);
            kept.chunks.push_back(static_cast<std::uint32_t>(c));
        }
    }
    return kept;
}

void assemble_scramble(const sample& pause_free, sample& piece, sample& final_sample,
                       int length_in_seconds, int intelligibility, std::ostream& progress,
                       const RandomDraw& draw) {
    assert(final_sample.getLength() == 0);
    const long long target = static_cast<long long>(length_in_seconds) * frames_per_second;
    assert(target <= INT_MAX - intelligibility * chunk_frames);
    const Plan plan = plan_scramble(pause_free.getLength(), intelligibility, target, draw);
    render_samples(plan, pause_free, piece, final_sample, [&](std::size_t pieces) {
        // Shown at once, even on a pipe.
        if (dot_due(pieces))
            progress << '.' << std::flush;
    });
}

} // namespace gorblet::scramble
