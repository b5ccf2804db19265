#pragma once

/// The chunks that say what a WAV file is, written after its audio: a
/// LIST/INFO chunk naming the software, a `smpl` chunk with one forward
/// loop over the whole file and a `cue ` point at its start (the loop points
/// samplers and game engines read), and a Broadcast Wave `bext` chunk.
/// Readers that do not know a chunk skip it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::wav {

/// A BWF `bext` chunk (version 1): each text cut to its field's length.
struct BroadcastInfo {
    /// Up to 256 bytes.
    std::string description;
    /// Up to 32 bytes.
    std::string originator;
    /// "yyyy-mm-dd" and "hh:mm:ss".
    std::string date;
    std::string time;
};

/// What a file says of itself; empty fields give no chunk.
struct WavChunks {
    /// ISFT of a LIST/INFO chunk.
    std::string software;
    /// A smpl loop over all the frames, and a cue point at the first.
    bool loop = false;
    std::optional<BroadcastInfo> bext;

    bool empty() const { return software.empty() && !loop && !bext; }
};

/// The bytes of `chunks` for a file of `frames` frames at `rate_hz`, each
/// chunk padded to an even size, to follow the data chunk (and its pad
/// byte). A loop over no frames gives no smpl or cue chunk.
std::vector<std::uint8_t> wav_chunk_bytes(const WavChunks& chunks, std::uint64_t frames,
                                          std::uint32_t rate_hz);

} // namespace gorblet::wav
