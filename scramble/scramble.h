#pragma once

// The two phases of a run, as the interactive session performs them on
// samples: pause removal and scramble assembly. Plan.h holds the plan of
// pieces they share with the other renderers (Render.h), Pauses.h the map of
// the pause-free material.

#include "audio/sample.h"
#include "audio/units.h"
#include "scramble/Pauses.h"
#include "scramble/Plan.h"

#include <cstddef>
#include <cstdlib>
#include <iosfwd>

namespace gorblet::scramble {

using namespace gorblet::audio;

// `silent`, `remove_pauses` and `assemble_scramble` are the console
// program's own long-standing names, kept as they have always been.

/// The silence threshold for a full scale of `max_amplitude`: 5 % of it,
/// truncated toward zero (1638 for 32767).
inline int silence_threshold(int max_amplitude) {
    return max_amplitude / 20;
}

/// True when no value of `s` lies beyond the silence threshold, 5 % of
/// `max_amplitude` truncated (1638 for 32767); values equal to the threshold
/// count as silence, and a sample without frames is silent.
bool silent(const sample& s, int max_amplitude);

/// Cuts `whole` into chunks of 1764 frames at every multiple of 1764 (the
/// last one filled up from the start of `whole`) through `piece`, and
/// appends every chunk that is not silent to `pause_free`, in input order.
/// `pause_free` must start empty; its length ends a multiple of 1764. An
/// input shorter than one chunk gives one chunk that repeats it from its
/// start; an empty input tests no chunk and leaves `piece` alone. Returns
/// which chunks were kept.
PauseFree remove_pauses(const sample& whole, sample& piece, sample& pause_free, int max_amplitude);

/// remove_pauses with the silence threshold itself given rather than the
/// full scale it is 5 % of.
PauseFree remove_pauses_beyond(const sample& whole, sample& piece, sample& pause_free,
                               int threshold);

/// One std::rand() number. The standard library's functions may not be
/// passed by address (std::rand is not one of the addressable ones), so this
/// stands in for it wherever a RandomDraw is wanted.
inline int draw_rand() {
    return std::rand();
}

/// True when a progress dot is due after `pieces` pieces: one after every
/// 51st, the session's piece counter being reset only once it passes 50.
inline bool dot_due(std::size_t pieces) {
    return pieces % 51 == 0;
}

/// Fills `final_sample` (empty at the start) with the pieces that
/// plan_scramble draws for `pause_free`, `length_in_seconds` seconds and
/// `intelligibility`, each snipped through `piece`, and prints "." to
/// `progress` after every 51st piece. The target plus the longest piece
/// must fit in an int (`length_in_seconds` up to 48695 at 12 chunks), and
/// `pause_free` must not be empty when `length_in_seconds` is above 0 (checked
/// by assert; without asserts the call returns with `final_sample` empty).
void assemble_scramble(const sample& pause_free, sample& piece, sample& final_sample,
                       int length_in_seconds, int intelligibility, std::ostream& progress,
                       const RandomDraw& draw);

} // namespace gorblet::scramble
