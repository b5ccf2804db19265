#pragma once

/// The seams of a run's chain of stages:
///
///   per talker:  TalkerSource -> (pitch shift) -> placement into the
///                output's channels   (run/Tracks.h, run/Mix.h)
///   the bus:     the talkers' sum in the output's channels, measured for
///                the level                               (run/Blocks.h)
///   after it:    BlockStage, such as the target the babble goes under
///                                                         (run/Onto.cpp)
///   sinks:       the output and the files beside it, each told the same
///                blocks, put in place together at the end (run/Blocks.h)
///
/// A new source of a talker's frames is a TalkerSource; a new stage on the
/// bus is a BlockStage handed to Blocks::add_stage(). Neither needs a flag
/// on the paths beside it: every talker, however it is made, reaches the
/// bus through the same tracks, and every block of the bus goes through
/// the stage before it is measured or written.

#include "scramble/Render.h"

#include <cstddef>
#include <cstdint>

namespace gorblet::run {

/// A talker's frames before any stage: at unit gain, in stereo
/// (interleaved), in output coordinates. A source read through a pitch
/// shift is read forward, once, in order; one read directly may be asked
/// for any frames.
class TalkerSource {
public:
    virtual ~TalkerSource() = default;
    /// Adds frames `first` on, `count` of them, to `out`; silence past the
    /// talker's end.
    virtual void add_to(std::int64_t first, std::size_t count, float* out) = 0;
    /// Adds the same frames placed through `gains` into the output's two
    /// channels, or with `mean` into one, value for value as the bus sums
    /// talkers that need no track of their own (add_talker() of
    /// run/Mix.h), the heads of its pieces into `heads` where given; false,
    /// adding nothing, for a source that cannot, which is then read at unit
    /// gain and placed after.
    virtual bool add_placed(std::int64_t first, std::size_t count, float* out,
                            const scramble::ChannelGains& gains, bool mean, float* heads) {
        (void)first, (void)count, (void)out, (void)gains, (void)mean, (void)heads;
        return false;
    }
};

/// A stage of the output after the talkers' mix: it takes each block of the
/// babble in the output's channels and makes of it the block that is
/// measured or written (a target the babble goes under, with the files of
/// its parts beside the output).
class BlockStage {
public:
    virtual ~BlockStage() = default;
    /// Before any block: how many slots the renderer keeps, and the most
    /// frames of a block.
    virtual void prepare(std::size_t slots, std::size_t block_frames) = 0;
    /// On a worker thread (or the calling one): output frames from `first`
    /// on, `frames` of them, of the babble (interleaved, the output's
    /// channels) in `values`, turned into the output's there; the block's
    /// work is kept in `slot`. Blocks may come out of order; what depends
    /// on the order belongs in taken().
    virtual void mix(std::int64_t first, std::size_t frames, float* values, std::size_t slot) = 0;
    /// On the calling thread, in the output's order: the block of `slot`
    /// is measured or written.
    virtual void taken(std::size_t slot) = 0;
};

} // namespace gorblet::run
