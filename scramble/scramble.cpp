#include "scramble/scramble.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>

namespace {

constexpr int second_frames = 44100;

/// True when some value lies outside -threshold..threshold. The values are
/// checked a block at a time without a branch per value, so the compiler can
/// vectorise the inner loop, while a loud value still ends the scan within
/// one block: speech is loud almost at once, a pause is read to its end.
bool anyBeyond(std::span<const std::int32_t> values, std::uint32_t threshold) {
    constexpr std::size_t block = 256;
    for (std::size_t first = 0; first < values.size(); first += block) {
        const auto part = values.subspan(first, std::min(block, values.size() - first));
        unsigned loud = 0;
        // Shifting by the threshold maps -threshold..threshold onto
        // 0..2*threshold and everything else above it, in unsigned
        // arithmetic that cannot overflow: one compare instead of two.
        for (const std::int32_t v : part)
            loud |=
                static_cast<unsigned>(static_cast<std::uint32_t>(v) + threshold > 2 * threshold);
        if (loud != 0)
            return true;
    }
    return false;
}

} // namespace

bool silent(const sample& s, int maxAmplitude) {
    assert(maxAmplitude >= 0);
    // 5 % truncated toward zero, exactly, without going through 0.05 in
    // floating point.
    const auto threshold = static_cast<std::uint32_t>(maxAmplitude / 20);
    return !anyBeyond(s.leftValues(), threshold) && !anyBeyond(s.rightValues(), threshold);
}

void remove_pauses(const sample& whole, sample& piece, sample& pauseFree, int maxAmplitude) {
    assert(pauseFree.getLength() == 0);
    const int n = whole.getLength();
    // Counted in chunks: stepping a start past the last one would overflow
    // an int on inputs within 1764 frames of INT_MAX.
    const int chunks = n == 0 ? 0 : (n - 1) / chunk_frames + 1;
    // Room for every chunk at once: growing step by step would copy the
    // material over and over on hours of audio, and pages a mostly silent
    // input never fills are never touched.
    pauseFree.reserve(static_cast<std::size_t>(chunks) * chunk_frames);
    for (int c = 0; c < chunks; ++c) {
        // Every chunk starts at its own multiple of 1764; the position snip
        // hands back is of no use here.
        int position = c * chunk_frames;
        whole.snip(piece, position, chunk_frames);
        if (!silent(piece, maxAmplitude))
            pauseFree.appendFrames(piece);
    }
}

void assemble_scramble(const sample& pauseFree, sample& piece, sample& finalSample,
                       int lengthInSeconds, int intelligibility, std::ostream& progress,
                       const RandomDraw& draw) {
    assert(finalSample.getLength() == 0);
    assert(intelligibility >= 1);
    const auto next = [&draw](int range) {
        const int r = draw();
        assert(r >= 0);
        return r % range;
    };

    // Drawn before the length is looked at, so that even a run without
    // pieces takes exactly one number from the generator.
    int position = next(5) * second_frames + second_frames;

    const int n = pauseFree.getLength();
    const int longestPiece = intelligibility * chunk_frames;
    const long long target = static_cast<long long>(lengthInSeconds) * second_frames;
    if (target <= 0)
        return;
    // Without material no piece adds a frame and the length is never reached.
    assert(n > 0);
    if (n == 0)
        return;
    assert(target <= INT_MAX - longestPiece);
    // The loop stops at the first piece that reaches the target, so the
    // result never needs more than this: one allocation for the whole run.
    finalSample.reserve(static_cast<std::size_t>(target + longestPiece));

    int pieces = 0;
    while (finalSample.getLength() < target) {
        const int count = (next(intelligibility) + 1) * chunk_frames;
        // On material shorter than the positions drawn, snip takes the
        // position modulo the length and goes round as often as the piece
        // needs, so every read stays inside and every piece adds `count`.
        pauseFree.snip(piece, position, count);
        finalSample.appendFrames(piece);

        // Summed in 64 bits: material near INT_MAX frames plus a five-second
        // skip would overflow an int.
        const long long skipped =
            static_cast<long long>(position) + next(5) * second_frames + second_frames;
        // Strictly greater: a position with exactly one second ahead still
        // has room for the longest piece, so it is kept. The reset range is
        // 0 to 4 seconds, one second lower than the start's.
        if (skipped > n - second_frames)
            position = next(5) * second_frames;
        else
            position = static_cast<int>(skipped);

        // A dot after every 51st piece, shown at once even on a pipe.
        if (++pieces > 50) {
            progress << '.' << std::flush;
            pieces = 0;
        }
    }
}
