#pragma once

// Where the pause-free material lies in its input: the chunks pause removal
// keeps, found in a sample or in audio streamed through in blocks.

#include "audio/units.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gorblet::scramble {

using namespace gorblet::audio;

/// The chunks of an input that pause removal keeps, in input order. Chunk c
/// is the input's frames c*K to c*K+K-1 (K = chunk_frames) taken round the
/// input's end: the last chunk is filled up from the start, and an input
/// shorter than a chunk repeats to fill one. The pause-free material is the
/// kept chunks one after another.
struct PauseFree {
    std::vector<std::uint32_t> chunks;
    std::int64_t input_frames = 0;
    int chunk_frames = gorblet::audio::chunk_frames;
    /// Sum of the squares of the values of the kept chunks, both channels.
    double energy = 0;
    /// The silence threshold the chunks were kept by, on the 16-bit scale.
    int threshold = 0;

    std::int64_t frames() const { return static_cast<std::int64_t>(chunks.size()) * chunk_frames; }
    /// Root mean square of the material's values on the 16-bit scale; 0
    /// when there is none.
    double rms() const;

    /// Calls run(input_first, count) for each stretch of consecutive input
    /// frames that the material frames from `first` on, `count` of them,
    /// come from, in order; the material is taken round its end. The
    /// material must not be empty.
    template <typename Run>
    void for_each_run(std::int64_t first, std::int64_t count, Run run) const;
};

/// Finds the kept chunks of an input that is fed to it in order, a block of
/// any size at a time: a chunk is kept when one of its values lies beyond
/// `threshold` (equal is silence), as the silence test has it.
///
/// Values in float, finer than the 16-bit grid, are sound when they lie
/// beyond the threshold by more than half a 16-bit step, that is when their
/// 16-bit rounding lies beyond it: an input kept at full resolution keeps
/// the chunks its 16-bit rounding keeps, all but a chunk whose only sound is
/// a value exactly half a step past the threshold. One input is fed in one
/// of the two types only.
///
/// Without a threshold, the input's own level sets it: 5 % (a twentieth,
/// truncated) of the 99th percentile of its chunks' peaks, which for a
/// recording that reaches full scale is the fixed 5 %'s 1638. The scan then
/// keeps every chunk's peak (2 bytes a chunk: 180 KB an hour) and decides
/// at finish(); the measured energy is kept by peak (32769 sums, however
/// long the input) so that the kept chunks' share is known then too.
class PauseScan {
public:
    PauseScan(int chunk_frames, std::optional<int> threshold, bool measure_energy);

    /// Frames as interleaved 16-bit (left, right) values.
    void add(std::span<const std::int16_t> frames);
    /// Frames as interleaved float values on the 16-bit scale.
    void add(std::span<const float> frames);
    /// The result, once every frame of the input has been added.
    PauseFree finish();

private:
    template <typename Value>
    void add_values(std::span<const Value> frames, std::vector<Value>& start);
    template <typename Value> void fill_last(std::span<const Value> start);
    void scan(std::span<const std::int16_t> values);
    void scan(std::span<const float> values);
    void end_chunk();
    /// The automatic threshold from the peaks, and the chunks it keeps.
    void decide();

    int threshold;
    bool automatic;
    bool measure_energy;
    std::vector<std::uint16_t> peaks;   // every chunk's, when automatic
    std::vector<double> energy_by_peak; // the chunks' energy by their peak, when automatic
    std::uint16_t peak = 0;             // the current chunk's, when automatic
    PauseFree result;
    std::vector<std::int16_t> head; // the first chunk's values, for the last one's fill
    std::vector<float> float_head;  // the same for an input fed in float
    std::int64_t in_chunk = 0;      // frames of the current chunk seen so far
    std::uint32_t chunk = 0;
    bool loud = false;
    std::int64_t chunk_energy = 0;
    double float_energy = 0;
};

template <typename Run>
void PauseFree::for_each_run(std::int64_t first, std::int64_t count, Run run) const {
    const std::int64_t total = frames();
    const std::int64_t k = chunk_frames;
    const std::int64_t n = input_frames;
    std::int64_t m = first % total;
    while (count > 0) {
        auto c = static_cast<std::size_t>(m / k);
        const std::int64_t p = std::int64_t{chunks[c]} * k + m % k;
        std::int64_t length = std::min(count, k - m % k);
        // Kept chunks that follow on in the input make one stretch.
        while (length < count && c + 1 < chunks.size() && chunks[c + 1] == chunks[c] + 1) {
            ++c;
            length += std::min(count - length, k);
        }
        // Only the last chunk reaches past the input's end; there the
        // stretch goes on from the start.
        for (std::int64_t q = p % n, left = length; left > 0;) {
            const std::int64_t take = std::min(left, n - q);
            run(q, take);
            left -= take;
            q = 0;
        }
        m = (m + length) % total;
        count -= length;
    }
}

} // namespace gorblet::scramble
