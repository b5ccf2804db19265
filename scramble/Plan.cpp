#include "scramble/Plan.h"

#include <cassert>
#include <utility>

namespace gorblet::scramble {

PlanSource::PlanSource(std::int64_t material_frames, int longest_chunks, RandomDraw generator,
                       Timing timing)
    : n(material_frames), intelligibility(longest_chunks), second(timing.second_frames),
      chunk(timing.chunk_frames), draw(std::move(generator)) {
    assert(intelligibility >= 1);
    // Drawn before any piece is asked for, so that even a run without
    // pieces takes exactly one number from the generator.
    position = next(5) * second + second;
}

int PlanSource::next(int range) {
    const int r = draw();
    assert(r >= 0);
    return r % range;
}

Piece PlanSource::piece() {
    assert(n > 0);
    const std::int64_t count = (next(intelligibility) + 1) * chunk;
    // A piece is read as a snip reads it: a position beyond the end is
    // first taken round it, and the piece wraps as often as it needs.
    std::int64_t start = position >= 0 && position <= n ? position : position % n;
    const Piece p{start % n, count};
    if (start + count < n) {
        position = start + count;
    } else {
        // Exactly where a snip leaves it: taken round the end as often
        // as needed but no further than n itself, which a piece longer
        // than the material can end on.
        const std::int64_t rest = start + count - n;
        position = rest > n ? (rest - 1) % n + 1 : rest;
    }

    const std::int64_t skipped = position + next(5) * second + second;
    // Strictly greater: a position with exactly one second ahead still
    // has room for the longest piece, so it is kept. The reset range is
    // 0 to 4 seconds, one second lower than the start's.
    position = skipped > n - second ? next(5) * second : skipped;
    return p;
}

Plan plan_scramble(std::int64_t material_frames, int intelligibility, std::int64_t target_frames,
                   const RandomDraw& draw, Timing timing) {
    // Every draw goes through the caller's generator itself, which goes on
    // from where the plan leaves it.
    PlanSource source(
        material_frames, intelligibility, [&draw] { return draw(); }, timing);
    Plan plan;
    if (target_frames <= 0)
        return plan;
    // Without material no piece adds a frame and the target is never met.
    assert(material_frames > 0);
    if (material_frames <= 0)
        return plan;
    while (plan.frames < target_frames) {
        plan.pieces.push_back(source.piece());
        plan.frames += plan.pieces.back().frames;
    }
    // Grown by doubling, the list may hold twice what it needs for as long
    // as the run lasts.
    plan.pieces.shrink_to_fit();
    return plan;
}

} // namespace gorblet::scramble
