#pragma once

/// A room on the bus: the babble convolved with a room's impulse response,
/// a mono response applied to every channel, one of the output's channels
/// applied channel by channel. The output keeps its length: the room's
/// tail is cut at the end with the end's fade.

#include "run/Run.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gorblet::spatial {
class Convolver;
class Filters;
} // namespace gorblet::spatial

namespace gorblet::run {

/// The response of `options.room`, read as the inputs are and resampled to
/// the output's rate, for the output's channels. Throws RunError naming the
/// file when it has other channels than one or the output's, or holds no
/// sound, or when the build has no convolution; FileError and WavError as
/// an input's reading does.
class RoomResponse {
public:
    RoomResponse(const Request& request, const StreamingOptions& options);
    ~RoomResponse();
    /// The filter of channel `c`.
    const std::shared_ptr<const spatial::Filters>& of(std::size_t c) const;
    std::size_t frames() const { return length; }

private:
    std::vector<std::shared_ptr<const spatial::Filters>> filters;
    std::size_t length = 0;
};

/// The room heard in one stream of blocks in order, from the output's
/// first frame: one convolution per channel.
class Room {
public:
    /// `channels` of `response`, over an output of `output_frames` that
    /// fades out over its last `fade_frames`.
    Room(const RoomResponse& response, std::size_t channels, std::int64_t output_frames,
         std::int64_t fade_frames);
    ~Room();
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    /// The next `frames` frames (interleaved) turned into the room's.
    void process(float* values, std::size_t frames);

private:
    // A build without convolution has none of the convolvers' code, and no
    // list of them to let go.
    std::size_t channels;
#ifdef GORBLET_HAVE_FFTW
    std::vector<std::unique_ptr<spatial::Convolver>> convolvers;
#endif
    std::int64_t at = 0;
    const std::int64_t length;
    const std::int64_t fade;
};

} // namespace gorblet::run
