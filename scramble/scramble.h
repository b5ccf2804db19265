#pragma once

#include "audio/sample.h"
#include "audio/units.h"

#include <cstdlib>
#include <functional>
#include <iosfwd>

/// True when no value of `s` lies beyond the silence threshold, 5 % of
/// `maxAmplitude` truncated (1638 for 32767); values equal to the threshold
/// count as silence, and a sample without frames is silent.
bool silent(const sample& s, int maxAmplitude);

/// Cuts `whole` into chunks of 1764 frames at every multiple of 1764 (the
/// last one filled up from the start of `whole`) through `piece`, and
/// appends every chunk that is not silent to `pauseFree`, in input order.
/// `pauseFree` must start empty; its length ends a multiple of 1764. An
/// input shorter than one chunk gives one chunk that repeats it from its
/// start; an empty input tests no chunk and leaves `piece` alone.
void remove_pauses(const sample& whole, sample& piece, sample& pauseFree, int maxAmplitude);

/// Source of the random numbers the assembly draws: each call returns a
/// fresh non-negative value, as std::rand does. The program passes draw_rand;
/// tests and other front ends pass a generator of their own.
using RandomDraw = std::function<int()>;

/// One std::rand() number. The standard library's functions may not be
/// passed by address (std::rand is not one of the addressable ones), so this
/// stands in for it wherever a RandomDraw is wanted.
inline int draw_rand() {
    return std::rand();
}

/// Fills `finalSample` (empty at the start) with pieces of 1 to
/// `intelligibility` chunks snipped from `pauseFree` through `piece`, the
/// read position skipping 1 to 5 seconds after each piece and starting again
/// 0 to 4 seconds in when less than one second is left ahead, until it holds
/// at least `lengthInSeconds` seconds. Prints "." to `progress` after every
/// 51st piece. Draws from `draw` in a fixed order: the start, then per piece
/// the length, the skip, and the reset only when one is due; a
/// `lengthInSeconds` of 0 or less takes no piece and draws once. The last
/// piece is not trimmed. Material shorter than the positions drawn (under
/// five seconds) is read round and round, so the result still reaches its
/// length and nothing outside `pauseFree` is read.
/// `pauseFree` must not be empty when `lengthInSeconds` is above 0 (checked
/// by assert; without asserts the call returns with `finalSample` empty),
/// `intelligibility` must be at least 1, and the target plus the longest
/// piece must fit in an int (`lengthInSeconds` up to 48695 at 12 chunks).
void assemble_scramble(const sample& pauseFree, sample& piece, sample& finalSample,
                       int lengthInSeconds, int intelligibility, std::ostream& progress,
                       const RandomDraw& draw);
