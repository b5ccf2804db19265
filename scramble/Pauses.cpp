#include "scramble/Pauses.h"

#include "scramble/Silence.h"

#include <cassert>
#include <cmath>

double PauseFree::rms() const {
    const std::int64_t values = 2 * frames();
    return values == 0 ? 0 : std::sqrt(energy / static_cast<double>(values));
}

PauseScan::PauseScan(int chunkFrames, int silenceThreshold, bool energy)
    : threshold(silenceThreshold), measureEnergy(energy) {
    assert(chunkFrames > 0 && silenceThreshold >= 0);
    result.chunkFrames = chunkFrames;
}

void PauseScan::scan(std::span<const std::int16_t> values) {
    // Once a chunk is known to be loud, the rest of it needs no look.
    if (!loud)
        loud = gorblet_scramble::anyBeyond(values, static_cast<std::uint32_t>(threshold));
    if (measureEnergy) {
        std::int64_t sum = 0;
        for (const std::int16_t v : values)
            sum += std::int32_t{v} * v;
        chunkEnergy += sum;
    }
}

void PauseScan::scan(std::span<const float> values) {
    if (!loud) {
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
    if (measureEnergy) {
        double sum = 0;
        for (const float v : values)
            sum += double{v} * v;
        floatEnergy += sum;
    }
}

void PauseScan::endChunk() {
    if (loud) {
        result.chunks.push_back(chunk);
        result.energy += static_cast<double>(chunkEnergy) + floatEnergy;
    }
    ++chunk;
    inChunk = 0;
    loud = false;
    chunkEnergy = 0;
    floatEnergy = 0;
}

void PauseScan::add(std::span<const std::int16_t> frames) {
    addValues(frames, head);
}

void PauseScan::add(std::span<const float> frames) {
    addValues(frames, floatHead);
}

template <typename Value>
void PauseScan::addValues(std::span<const Value> frames, std::vector<Value>& start) {
    const std::size_t k = static_cast<std::size_t>(result.chunkFrames);
    if (start.size() < 2 * k)
        start.insert(start.end(), frames.begin(),
                     frames.begin() + static_cast<std::ptrdiff_t>(
                                          std::min(frames.size(), 2 * k - start.size())));
    result.inputFrames += static_cast<std::int64_t>(frames.size() / 2);
    while (!frames.empty()) {
        const std::size_t take =
            std::min(frames.size(), 2 * (k - static_cast<std::size_t>(inChunk)));
        scan(frames.first(take));
        frames = frames.subspan(take);
        inChunk += static_cast<std::int64_t>(take / 2);
        if (inChunk == result.chunkFrames)
            endChunk();
    }
}

PauseFree PauseScan::finish() {
    // The last chunk, cut short by the end of the input, is filled up with
    // the input's first frames, again and again when the input is shorter
    // than a chunk.
    if (inChunk > 0) {
        if (floatHead.empty())
            fillLast(std::span<const std::int16_t>(head));
        else
            fillLast(std::span<const float>(floatHead));
        endChunk();
    }
    return std::move(result);
}

template <typename Value> void PauseScan::fillLast(std::span<const Value> start) {
    while (inChunk < result.chunkFrames) {
        const std::size_t take =
            std::min(start.size(), 2 * static_cast<std::size_t>(result.chunkFrames - inChunk));
        scan(start.first(take));
        inChunk += static_cast<std::int64_t>(take / 2);
    }
}
