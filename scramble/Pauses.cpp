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

void PauseScan::endChunk() {
    if (loud) {
        result.chunks.push_back(chunk);
        result.energy += static_cast<double>(chunkEnergy);
    }
    ++chunk;
    inChunk = 0;
    loud = false;
    chunkEnergy = 0;
}

void PauseScan::add(std::span<const std::int16_t> frames) {
    const std::size_t k = static_cast<std::size_t>(result.chunkFrames);
    if (head.size() < 2 * k)
        head.insert(head.end(), frames.begin(),
                    frames.begin() +
                        static_cast<std::ptrdiff_t>(std::min(frames.size(), 2 * k - head.size())));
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
        const std::span<const std::int16_t> start(head);
        while (inChunk < result.chunkFrames) {
            const std::size_t take =
                std::min(start.size(), 2 * static_cast<std::size_t>(result.chunkFrames - inChunk));
            scan(start.first(take));
            inChunk += static_cast<std::int64_t>(take / 2);
        }
        endChunk();
    }
    return std::move(result);
}
