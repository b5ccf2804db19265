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

void FrameSource::readFloat(std::int64_t first, std::size_t count, float* out) {
    std::vector<std::int16_t> values(2 * count);
    read(first, count, values.data());
    std::copy(values.begin(), values.end(), out);
}

namespace {

void read_frames(FrameSource& source, std::int64_t first, std::size_t count, std::int16_t* out) {
    source.read(first, count, out);
}

void read_frames(FrameSource& source, std::int64_t first, std::size_t count, float* out) {
    source.readFloat(first, count, out);
}

/// The rising half of an equal-power crossfade over `n` frames, at frame
/// `k`; the falling half is the same ramp read backwards, and the two
/// squared add up to one at every frame.
float rise(std::int64_t k, std::int64_t n) {
    return static_cast<float>(
        std::sin(std::numbers::pi / 2 * (static_cast<double>(k) + 0.5) / static_cast<double>(n)));
}

} // namespace

TalkerStream::TalkerStream(const Plan& p, const PauseFree& m, FrameSource& s, int fadeFrames,
                           std::int64_t outputFrames, bool fadeEnds,
                           std::vector<std::int16_t>* readBuffer,
                           std::vector<float>* floatReadBuffer)
    : plan(p), material(m), source(s), fade(fadeFrames), length(std::min(outputFrames, p.frames)),
      endFade(fadeEnds ? std::min<std::int64_t>(fadeFrames, length) : 0),
      reads(readBuffer != nullptr ? readBuffer : &buffer),
      floatReads(floatReadBuffer != nullptr ? floatReadBuffer : &floatBuffer) {
    for (std::int64_t k = 0; k < fade; ++k)
        rampTable.push_back(rise(k, fade));
}

std::int64_t TalkerStream::tailOf(std::size_t j) const {
    return j + 1 < plan.pieces.size() ? std::min(fade, plan.pieces[j + 1].frames) : 0;
}

float TalkerStream::ramp(std::int64_t k, std::int64_t n) const {
    // Nearly every fade has the full length; only a join onto a shorter
    // piece needs its own.
    return n == fade ? rampTable[static_cast<std::size_t>(k)] : rise(k, n);
}

float TalkerStream::envelope(std::int64_t t) const {
    float g = 1;
    if (t < endFade)
        g *= ramp(t, endFade);
    if (t >= length - endFade)
        g *= ramp(length - 1 - t, endFade);
    return g;
}

template <typename Part>
void TalkerStream::forEachPart(std::int64_t first, std::int64_t last, Part part) {
    const std::vector<Piece>& pieces = plan.pieces;
    if (pieces.empty())
        return;
    // On to the piece that holds `first`, from where the last call found
    // its own: calls go forward but for a loop's seam, which starts over.
    if (first < cursorStart) {
        cursor = 0;
        cursorStart = 0;
    }
    while (cursor + 1 < pieces.size() && cursorStart + pieces[cursor].frames <= first) {
        cursorStart += pieces[cursor].frames;
        ++cursor;
    }
    // The one before may still overlap it.
    std::size_t j = cursor;
    std::int64_t start = cursorStart;
    if (j > 0) {
        --j;
        start -= pieces[j].frames;
    }
    for (; j < pieces.size() && start < last; start += pieces[j].frames, ++j) {
        const std::int64_t from = std::max(first, start);
        const std::int64_t to = std::min(last, start + pieces[j].frames + tailOf(j));
        if (from < to)
            part(from, to, j, start);
    }
}

template <typename Value>
void TalkerStream::readPiece(std::size_t j, std::int64_t start, std::int64_t from, std::int64_t to,
                             Value* out) {
    material.forEachRun(plan.pieces[j].start + (from - start), to - from,
                        [&](std::int64_t input, std::int64_t n) {
                            read_frames(source, input, static_cast<std::size_t>(n), out);
                            out += 2 * n;
                        });
}

void TalkerStream::addTo(std::int64_t first, std::size_t count, float* mix, float gainLeft,
                         float gainRight) {
    addTo(first, count, mix, ChannelGains{gainLeft, 0, 0, gainRight});
}

void TalkerStream::addTo(std::int64_t first, std::size_t count, float* mix,
                         const ChannelGains& gains) {
    if (source.holdsFloat())
        addFrom(*floatReads, first, count, mix, gains);
    else
        addFrom(*reads, first, count, mix, gains);
}

template <typename Value>
void TalkerStream::addFrom(std::vector<Value>& got, std::int64_t first, std::size_t count,
                           float* mix, const ChannelGains& gains) {
    const std::int64_t last = std::min(first + static_cast<std::int64_t>(count), length);
    const bool crossed = gains.rightToLeft != 0 || gains.leftToRight != 0;
    forEachPart(
        first, last, [&](std::int64_t from, std::int64_t to, std::size_t j, std::int64_t start) {
            // Grown only: shrinking and growing again would zero it each time.
            const auto values = 2 * static_cast<std::size_t>(to - from);
            if (got.size() < values)
                got.resize(values);
            readPiece(j, start, from, to, got.data());
            const std::int64_t head = j > 0 ? tailOf(j - 1) : 0;
            const std::int64_t tail = tailOf(j);
            const std::int64_t mainFrom = start + head;
            const std::int64_t mainTo = start + plan.pieces[j].frames;

            // Frames from `a` to `b` with every gain worked out frame by frame.
            const auto faded = [&](std::int64_t a, std::int64_t b) {
                for (std::int64_t t = a; t < b; ++t) {
                    const Value* v = got.data() + 2 * (t - from);
                    float* dst = mix + 2 * (t - first);
                    float g = envelope(t);
                    if (t < mainFrom)
                        g *= ramp(t - start, head);
                    else if (t >= mainTo)
                        g *= ramp(mainTo + tail - 1 - t, tail);
                    const auto l = static_cast<float>(v[0]);
                    const auto r = static_cast<float>(v[1]);
                    if (crossed) {
                        dst[0] += g * (gains.leftToLeft * l + gains.rightToLeft * r);
                        dst[1] += g * (gains.leftToRight * l + gains.rightToRight * r);
                    } else {
                        dst[0] += g * gains.leftToLeft * l;
                        dst[1] += g * gains.rightToRight * r;
                    }
                }
            };
            // The body of the piece, untouched by any fade, is most of it: a
            // loop without a branch, which the compiler vectorises.
            const std::int64_t bodyFrom = std::max({from, mainFrom, endFade});
            const std::int64_t bodyTo = std::min({to, mainTo, length - endFade});
            if (bodyFrom >= bodyTo) {
                faded(from, to);
                return;
            }
            faded(from, bodyFrom);
            const auto n = static_cast<std::size_t>(bodyTo - bodyFrom);
            const Value* v = got.data() + 2 * (bodyFrom - from);
            float* dst = mix + 2 * (bodyFrom - first);
            if (crossed) {
                for (std::size_t i = 0; i < n; ++i) {
                    const auto l = static_cast<float>(v[2 * i]);
                    const auto r = static_cast<float>(v[2 * i + 1]);
                    dst[2 * i] += 1.0f * (gains.leftToLeft * l + gains.rightToLeft * r);
                    dst[2 * i + 1] += 1.0f * (gains.leftToRight * l + gains.rightToRight * r);
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    dst[2 * i] += 1.0f * gains.leftToLeft * static_cast<float>(v[2 * i]);
                    dst[2 * i + 1] += 1.0f * gains.rightToRight * static_cast<float>(v[2 * i + 1]);
                }
            }
            faded(bodyTo, to);
        });
}

void TalkerStream::renderTo(std::int64_t first, std::size_t count, std::int16_t* out) {
    assert(!source.holdsFloat());
    const std::int64_t last = std::min(first + static_cast<std::int64_t>(count), length);
    if (first >= last)
        return;
    // Each piece is read, tail and all, straight into the output; its tail
    // lands where the next piece's head goes, so it is put aside before the
    // next piece is read over it, and the two are then crossfaded in place.
    // Every value comes out as addTo() at unit gain would make it: the same
    // gains, summed in the same order, rounded once.
    std::int64_t asideFrom = 0; // the output frame of the first value put aside
    forEachPart(first, last,
                [&](std::int64_t from, std::int64_t to, std::size_t j, std::int64_t start) {
                    std::int16_t* at = out + 2 * (from - first);
                    readPiece(j, start, from, to, at);
                    const std::int64_t head = j > 0 ? tailOf(j - 1) : 0;
                    const std::int64_t mainFrom = start + head;
                    const std::int64_t mainTo = start + plan.pieces[j].frames;

                    // The head, over the tail of the piece before.
                    const std::int64_t headTo = std::min(to, mainFrom);
                    for (std::int64_t t = from; t < headTo; ++t) {
                        const auto i = static_cast<std::size_t>(2 * (t - first));
                        const auto a = static_cast<std::size_t>(2 * (t - asideFrom));
                        float before = envelope(t);
                        before *= ramp(start - 1 - t + head, head);
                        float after = envelope(t);
                        after *= ramp(t - start, head);
                        for (std::size_t c = 0; c < 2; ++c)
                            out[i + c] = round16(before * static_cast<float>(aside[a + c]) +
                                                 after * static_cast<float>(out[i + c]));
                    }
                    // The body, where the very start or end fades it.
                    const std::int64_t bodyFrom = std::max(from, mainFrom);
                    const std::int64_t bodyTo = std::min(to, mainTo);
                    for (std::int64_t t = bodyFrom; t < bodyTo; ++t) {
                        if (t >= endFade && t < length - endFade) {
                            t = std::max(t, length - endFade) - 1; // on to the end's fade
                            continue;
                        }
                        const auto i = static_cast<std::size_t>(2 * (t - first));
                        const float g = envelope(t);
                        for (std::size_t c = 0; c < 2; ++c)
                            out[i + c] = round16(g * static_cast<float>(out[i + c]));
                    }
                    // The tail, put aside for the next piece.
                    const std::int64_t tailFrom = std::max(from, mainTo);
                    if (tailFrom < to) {
                        asideFrom = tailFrom;
                        aside.assign(out + 2 * (tailFrom - first), out + 2 * (to - first));
                    }
                });
}
