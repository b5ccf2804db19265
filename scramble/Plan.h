#pragma once

// The plan of a scramble: which stretches of the pause-free material the
// output is made of, in order, decided from the random draws alone. Renderers
// turn a plan into audio (a sample, a stream, crossfaded or mixed with other
// talkers) or into an edit list, so they all make the same decisions.

#include "audio/units.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace gorblet::scramble {

using namespace gorblet::audio;

/// Source of the random numbers a scramble draws: each call returns a fresh
/// non-negative value, as std::rand does.
using RandomDraw = std::function<int()>;

/// One piece of the output: `frames` frames of the pause-free material from
/// `start` on (0 <= start < the material's length), read round the
/// material's end when it gets there.
struct Piece {
    std::int64_t start = 0;
    std::int64_t frames = 0;
    bool operator==(const Piece&) const = default;
};

/// The pieces of one scramble in output order: the output is the pieces one
/// after another, `frames` in all.
struct Plan {
    std::vector<Piece> pieces;
    std::int64_t frames = 0;
};

/// Plans pieces of 1 to `intelligibility` chunks from material of
/// `material_frames` frames until they add up to at least `target_frames`:
/// the read position starts 1 to 5 seconds in, skips 1 to 5 seconds past
/// the end of each piece, and starts again 0 to 4 seconds in when less than
/// one second of material lies ahead. Draws from `draw` in a fixed order:
/// the start, then per piece the length, the skip, and the reset only when
/// one is due; a target of 0 or less plans no piece and draws once. The
/// last piece is not trimmed. Material shorter than the positions drawn
/// (under five seconds) is read round and round, so the plan still reaches
/// its target. `material_frames` must be above 0 when `target_frames` is
/// (checked by assert; without asserts the plan is then empty), and
/// `intelligibility` at least 1.
Plan plan_scramble(std::int64_t material_frames, int intelligibility, std::int64_t target_frames,
                   const RandomDraw& draw, Timing timing = {});

/// The pieces plan_scramble draws, one at a time and without end: the same
/// pieces in the same order from the same draws, so that a plan of any
/// length, or of none, is made in constant memory, and its first pieces are
/// those of every finite plan of the same draws. The start is drawn when
/// the source is made; `material_frames` must be above 0 once a piece is
/// asked for.
class PlanSource {
public:
    PlanSource(std::int64_t material_frames, int longest_chunks, RandomDraw generator,
               Timing timing = {});
    Piece piece();

private:
    int next(int range);

    std::int64_t n;
    int intelligibility;
    std::int64_t second;
    std::int64_t chunk;
    RandomDraw draw;
    std::int64_t position = 0;
};

} // namespace gorblet::scramble
