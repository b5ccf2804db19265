#include "scramble/Pauses.h"

#include "scramble/Silence.h"

#include "audio/peak.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace gorblet::scramble {

double PauseFree::rms() const {
    const std::int64_t values = 2 * frames();
    return values == 0 ? 0 : std::sqrt(energy / static_cast<double>(values));
}

namespace {

/// The 16-bit scale's full peak: the magnitude of -32768.
constexpr std::size_t peak_values = 32769;

/// The largest magnitude among `values`. The highest and the lowest value
/// are found apart, in 16 bits and without a branch, so that the loop
/// vectorises into whole-register minimum and maximum steps: the scan of
/// every value then costs little more than reading it.
std::uint16_t peak_of(std::span<const std::int16_t> values) {
    std::int16_t high = 0;
    std::int16_t low = 0;
    for (const std::int16_t v : values) {
        high = v > high ? v : high;
        low = v < low ? v : low;
    }
    return static_cast<std::uint16_t>(std::max(int{high}, -int{low}));
}

/// The peak of float values as the 16-bit test takes them: a value is
/// beyond a threshold when it lies more than half a step past it, so the
/// peak is the magnitude less half a step, rounded up.
std::uint16_t peak_of(std::span<const float> values) {
    const float largest = gorblet::audio::peak_magnitude(values.data(), values.size());
    const double peak = std::ceil(double{largest} - 0.5);
    return static_cast<std::uint16_t>(std::clamp(peak, 0.0, 32768.0));
}

/// The percentile of the chunk peaks the level is taken from. A click, a
/// bump or a burst of noise fills a chunk or a few: it would set the
/// maximum, but while such chunks are at most 1 % of all (one in every four
/// seconds) the 99th percentile stays below them. Speech reaches it even
/// when it fills as little as 1 % of a recording of mostly silence, and
/// there it lies at the loud syllables, which a recording normalised to full
/// scale has near 32767: the fixed 5 % and the automatic one agree there.
constexpr double level_percentile = 0.99;

} // namespace

PauseScan::PauseScan(int chunk_frames, std::optional<int> silence_threshold, bool energy)
    : threshold(silence_threshold.value_or(0)), automatic(!silence_threshold),
      measure_energy(energy) {
    assert(chunk_frames > 0 && threshold >= 0);
    result.chunk_frames = chunk_frames;
    if (automatic && measure_energy)
        energy_by_peak.assign(peak_values, 0.0);
}

void PauseScan::scan(std::span<const std::int16_t> values) {
    if (automatic)
        peak = std::max(peak, peak_of(values));
    // Once a chunk is known to be loud, the rest of it needs no look.
    else if (!loud)
        loud = gorblet::scramble::any_beyond(values, static_cast<std::uint32_t>(threshold));
    if (measure_energy) {
        std::int64_t sum = 0;
        for (const std::int16_t v : values)
            sum += std::int32_t{v} * v;
        chunk_energy += sum;
    }
}

void PauseScan::scan(std::span<const float> values) {
    if (automatic) {
        peak = std::max(peak, peak_of(values));
    } else if (!loud) {
        // Half a step up: beyond it is what rounds to beyond the threshold.
        const float limit = static_cast<float>(threshold) + 0.5f;
        constexpr std::size_t block = 256;
        for (std::size_t first = 0; first < values.size() && !loud; first += block) {
            const auto part = values.subspan(first, std::min(block, values.size() - first));
            bool beyond = false;
            for (const float v : part)
                beyond |= std::fabs(v) > limit;
            loud = beyond;
        }
    }
    if (measure_energy) {
        double sum = 0;
        for (const float v : values)
            sum += double{v} * v;
        float_energy += sum;
    }
}

void PauseScan::end_chunk() {
    if (automatic) {
        peaks.push_back(peak);
        if (measure_energy)
            energy_by_peak[peak] += static_cast<double>(chunk_energy) + float_energy;
        peak = 0;
    } else if (loud) {
        result.chunks.push_back(chunk);
        result.energy += static_cast<double>(chunk_energy) + float_energy;
    }
    ++chunk;
    in_chunk = 0;
    loud = false;
    chunk_energy = 0;
    float_energy = 0;
}

void PauseScan::add(std::span<const std::int16_t> frames) {
    add_values(frames, head);
}

void PauseScan::add(std::span<const float> frames) {
    add_values(frames, float_head);
}

template <typename Value>
void PauseScan::add_values(std::span<const Value> frames, std::vector<Value>& start) {
    const std::size_t k = static_cast<std::size_t>(result.chunk_frames);
    if (start.size() < 2 * k)
        start.insert(start.end(), frames.begin(),
                     frames.begin() + static_cast<std::ptrdiff_t>(
                                          std::min(frames.size(), 2 * k - start.size())));
    result.input_frames += static_cast<std::int64_t>(frames.size() / 2);
    while (!frames.empty()) {
        const std::size_t take =
            std::min(frames.size(), 2 * (k - static_cast<std::size_t>(in_chunk)));
        scan(frames.first(take));
        frames = frames.subspan(take);
        in_chunk += static_cast<std::int64_t>(take / 2);
        if (in_chunk == result.chunk_frames)
            end_chunk();
    }
}

PauseFree PauseScan::finish() {
    // The last chunk, cut short by the end of the input, is filled up with
    // the input's first frames, again and again when the input is shorter
    // than a chunk.
    if (in_chunk > 0) {
        if (float_head.empty())
            fill_last(std::span<const std::int16_t>(head));
        else
            fill_last(std::span<const float>(float_head));
        end_chunk();
    }
    if (automatic)
        decide();
    result.threshold = threshold;
    return std::move(result);
}

template <typename Value> void PauseScan::fill_last(std::span<const Value> start) {
    while (in_chunk < result.chunk_frames) {
        const std::size_t take =
            std::min(start.size(), 2 * static_cast<std::size_t>(result.chunk_frames - in_chunk));
        scan(start.first(take));
        in_chunk += static_cast<std::int64_t>(take / 2);
    }
}

void PauseScan::decide() {
    if (!peaks.empty()) {
        std::vector<std::uint16_t> sorted = peaks;
        const auto at =
            static_cast<std::size_t>(level_percentile * static_cast<double>(sorted.size() - 1));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at),
                         sorted.end());
        // A twentieth, truncated, as the session takes 5 % of full scale.
        threshold = sorted[at] / 20;
    }
    for (std::size_t c = 0; c < peaks.size(); ++c)
        if (peaks[c] > threshold)
            result.chunks.push_back(static_cast<std::uint32_t>(c));
    if (measure_energy)
        for (std::size_t p = static_cast<std::size_t>(threshold) + 1; p < peak_values; ++p)
            result.energy += energy_by_peak[p];
    peaks = {};
    energy_by_peak = {};
}

} // namespace gorblet::scramble
