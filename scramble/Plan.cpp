#include "scramble/Plan.h"

#include <cassert>

Plan plan_scramble(std::int64_t materialFrames, int intelligibility, std::int64_t targetFrames,
                   const RandomDraw& draw, Timing timing) {
    assert(intelligibility >= 1);
    const auto next = [&draw](int range) {
        const int r = draw();
        assert(r >= 0);
        return r % range;
    };
    const std::int64_t second = timing.secondFrames;
    const std::int64_t chunk = timing.chunkFrames;
    const std::int64_t n = materialFrames;

    Plan plan;
    // Drawn before the length is looked at, so that even a run without
    // pieces takes exactly one number from the generator.
    std::int64_t position = next(5) * second + second;
    if (targetFrames <= 0)
        return plan;
    // Without material no piece adds a frame and the target is never met.
    assert(n > 0);
    if (n <= 0)
        return plan;

    while (plan.frames < targetFrames) {
        const std::int64_t count = (next(intelligibility) + 1) * chunk;
        // A piece is read as a snip reads it: a position beyond the end is
        // first taken round it, and the piece wraps as often as it needs.
        std::int64_t start = position >= 0 && position <= n ? position : position % n;
        plan.pieces.push_back({start % n, count});
        plan.frames += count;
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
    }
    // Grown by doubling, the list may hold twice what it needs for as long
    // as the run lasts.
    plan.pieces.shrink_to_fit();
    return plan;
}
