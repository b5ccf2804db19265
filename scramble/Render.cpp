#include "scramble/Render.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

void render_samples(const Plan& plan, const sample& pauseFree, sample& piece, sample& finalSample,
                    const std::function<void(std::size_t)>& pieceDone) {
    assert(finalSample.getLength() == 0);
    // The plan knows the result's length: one allocation for the whole run.
    finalSample.reserve(static_cast<std::size_t>(plan.frames));
    std::size_t done = 0;
    for (const Piece& p : plan.pieces) {
        int position = static_cast<int>(p.start);
        pauseFree.snip(piece, position, static_cast<int>(p.frames));
        finalSample.appendFrames(piece);
        if (pieceDone)
            pieceDone(++done);
    }
}

std::vector<Stretch> stretches_of(const Plan& plan, const PauseFree& material) {
    std::vector<Stretch> out;
    std::int64_t at = 0;
    for (const Piece& p : plan.pieces) {
        material.forEachRun(p.start, p.frames, [&](std::int64_t input, std::int64_t frames) {
            // A piece may start where the one before ended (after a reset
            // on short material): one stretch, as the listener hears it.
            if (!out.empty() && out.back().inputStart + out.back().frames == input)
                out.back().frames += frames;
            else
                out.push_back({at, frames, input});
            at += frames;
        });
    }
    return out;
}

namespace {

/// The rising half of an equal-power crossfade over `n` frames, at frame
/// `k`; the falling half is the same ramp read backwards, and the two
/// squared add up to one at every frame.
float rise(std::int64_t k, std::int64_t n) {
    return static_cast<float>(
        std::sin(std::numbers::pi / 2 * (static_cast<double>(k) + 0.5) / static_cast<double>(n)));
}

} // namespace

TalkerStream::TalkerStream(const Plan& p, const PauseFree& m, FrameSource& s, int fadeFrames,
                           std::int64_t outputFrames, bool fadeEnds)
    : plan(p), material(m), source(s), fade(fadeFrames), length(std::min(outputFrames, p.frames)),
      endFade(fadeEnds ? std::min<std::int64_t>(fadeFrames, length) : 0) {
    starts.reserve(plan.pieces.size());
    std::int64_t at = 0;
    for (const Piece& piece : plan.pieces) {
        starts.push_back(at);
        at += piece.frames;
    }
}

std::int64_t TalkerStream::tailOf(std::size_t j) const {
    return j + 1 < plan.pieces.size() ? std::min(fade, plan.pieces[j + 1].frames) : 0;
}

float TalkerStream::envelope(std::int64_t t) const {
    float g = 1;
    if (t < endFade)
        g *= rise(t, endFade);
    if (t >= length - endFade)
        g *= rise(length - 1 - t, endFade);
    return g;
}

void TalkerStream::addTo(std::int64_t first, std::size_t count, float* mix, float gainLeft,
                         float gainRight) {
    const std::int64_t last = std::min(first + static_cast<std::int64_t>(count), length);
    if (first >= last || plan.pieces.empty())
        return;
    // The piece that holds `first`; the one before may still overlap it.
    auto j = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), first) -
                                      starts.begin());
    j = j >= 2 ? j - 2 : 0;
    for (; j < plan.pieces.size() && starts[j] < last; ++j) {
        const Piece& piece = plan.pieces[j];
        const std::int64_t head = j > 0 ? tailOf(j - 1) : 0;
        const std::int64_t tail = tailOf(j);
        const std::int64_t from = std::max(first, starts[j]);
        const std::int64_t to = std::min(last, starts[j] + piece.frames + tail);
        if (from >= to)
            continue;

        const auto frames = static_cast<std::size_t>(to - from);
        buffer.resize(2 * frames);
        std::int16_t* out = buffer.data();
        material.forEachRun(piece.start + (from - starts[j]), to - from,
                            [&](std::int64_t input, std::int64_t n) {
                                source.read(input, static_cast<std::size_t>(n), out);
                                out += 2 * n;
                            });

        float* dst = mix + 2 * (from - first);
        const std::int64_t mainFrom = starts[j] + head;
        const std::int64_t mainTo = starts[j] + piece.frames;
        const bool plain =
            from >= mainFrom && to <= mainTo && from >= endFade && to <= length - endFade;
        if (plain) {
            // The body of a piece: no fade touches it.
            for (std::size_t i = 0; i < frames; ++i) {
                dst[2 * i] += gainLeft * static_cast<float>(buffer[2 * i]);
                dst[2 * i + 1] += gainRight * static_cast<float>(buffer[2 * i + 1]);
            }
            continue;
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const std::int64_t t = from + static_cast<std::int64_t>(i);
            float g = envelope(t);
            if (t < mainFrom)
                g *= rise(t - starts[j], head);
            else if (t >= mainTo)
                g *= rise(mainTo + tail - 1 - t, tail);
            dst[2 * i] += g * gainLeft * static_cast<float>(buffer[2 * i]);
            dst[2 * i + 1] += g * gainRight * static_cast<float>(buffer[2 * i + 1]);
        }
    }
}
