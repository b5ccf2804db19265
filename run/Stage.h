#pragma once

/// A stage of the output after the talkers' mix: it takes each block of the
/// babble in the output's channels and makes of it the block that is
/// measured or written (a target the babble goes under, with the files of
/// its parts beside the output).

#include <cstddef>
#include <cstdint>

namespace gorblet::run {

class BlockStage {
public:
    virtual ~BlockStage() = default;
    /// Before any block: how many slots the renderer keeps, and the most
    /// frames of a block.
    virtual void prepare(std::size_t slots, std::size_t block_frames) = 0;
    /// On a worker thread: output frames from `first` on, `frames` of them,
    /// of the babble (interleaved, the output's channels) in `values`,
    /// turned into the output's there; the block's work is kept in `slot`.
    virtual void mix(std::int64_t first, std::size_t frames, float* values, std::size_t slot) = 0;
    /// On the calling thread, in the output's order: the block of `slot`
    /// is measured or written.
    virtual void taken(std::size_t slot) = 0;
};

} // namespace gorblet::run
