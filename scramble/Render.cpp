#include "scramble/Render.h"

#include "audio/cloned.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <memory>
#include <numbers>
#include <type_traits>

namespace gorblet::scramble {

void render_samples(const Plan& plan, const sample& pause_free, sample& piece, sample& final_sample,
                    const std::function<void(std::size_t)>& piece_done) {
    assert(final_sample.getLength() == 0);
    // The plan knows the result's length: one allocation for the whole run.
    final_sample.reserve(static_cast<std::size_t>(plan.frames));
    std::size_t done = 0;
    for (const Piece& p : plan.pieces) {
        int position = static_cast<int>(p.start);
        pause_free.snip(piece, position, static_cast<int>(p.frames));
        final_sample.append_frames(piece);
        if (piece_done)
            piece_done(++done);
    }
}

std::vector<Stretch> stretches_of(const Plan& plan, const PauseFree& material) {
    std::vector<Stretch> out;
    std::int64_t at = 0;
    for (const Piece& p : plan.pieces) {
        material.for_each_run(p.start, p.frames, [&](std::int64_t input, std::int64_t frames) {
            // A piece may start where the one before ended (after a reset
            // on short material): one stretch, as the listener hears it.
            if (!out.empty() && out.back().input_start + out.back().frames == input)
                out.back().frames += frames;
            else
                out.push_back({at, frames, input});
            at += frames;
        });
    }
    return out;
}

void FrameSource::read_float(std::int64_t first, std::size_t count, float* out) {
    std::vector<std::int16_t> values(2 * count);
    read(first, count, values.data());
    std::copy(values.begin(), values.end(), out);
}

namespace {

void read_frames(FrameSource& source, std::int64_t first, std::size_t count, std::int16_t* out) {
    source.read(first, count, out);
}

void read_frames(FrameSource& source, std::int64_t first, std::size_t count, float* out) {
    source.read_float(first, count, out);
}

/// The rising half of an equal-power crossfade over `n` frames, at frame
/// `k`; the falling half is the same ramp read backwards, and the two
/// squared add up to one at every frame.
float rise(std::int64_t k, std::int64_t n) {
    return static_cast<float>(
        std::sin(std::numbers::pi / 2 * (static_cast<double>(k) + 0.5) / static_cast<double>(n)));
}

/// The rise and fall of a fade of `n` frames, made once for the streams of
/// a thread: every stream of a run has the same fade, and a thread makes
/// one run after another (the Python module's short babbles many times a
/// second).
std::shared_ptr<const FadeTables> fade_tables(std::int64_t n) {
    thread_local std::shared_ptr<const FadeTables> last;
    if (!last || static_cast<std::int64_t>(last->rise.size()) != n) {
        auto made = std::make_shared<FadeTables>();
        for (std::int64_t k = 0; k < n; ++k)
            made->rise.push_back(rise(k, n));
        made->fall.assign(made->rise.rbegin(), made->rise.rend());
        last = std::move(made);
    }
    return last;
}

} // namespace

TalkerStream::TalkerStream(const Plan& p, const PauseFree& m, FrameSource& s, int fade_frames,
                           std::int64_t output_frames, bool fade_ends,
                           std::vector<std::int16_t>* read_buffer,
                           std::vector<float>* float_read_buffer)
    : plan(p), material(m), source(s), fade(fade_frames), length(std::min(output_frames, p.frames)),
      end_fade(fade_ends ? std::min<std::int64_t>(fade_frames, length) : 0),
      reads(read_buffer != nullptr ? read_buffer : &buffer),
      float_reads(float_read_buffer != nullptr ? float_read_buffer : &float_buffer),
      tables(fade_tables(fade)) {}

std::int64_t TalkerStream::tail_of(std::size_t j) const {
    return j + 1 < plan.pieces.size() ? std::min(fade, plan.pieces[j + 1].frames) : 0;
}

float TalkerStream::ramp(std::int64_t k, std::int64_t n) const {
    // Nearly every fade has the full length; only a join onto a shorter
    // piece needs its own.
    return n == fade ? tables->rise[static_cast<std::size_t>(k)] : rise(k, n);
}

float TalkerStream::envelope(std::int64_t t) const {
    float g = 1;
    if (t < end_fade)
        g *= ramp(t, end_fade);
    if (t >= length - end_fade)
        g *= ramp(length - 1 - t, end_fade);
    return g;
}

template <typename Part>
void TalkerStream::for_each_part(std::int64_t first, std::int64_t last, Part part) {
    const std::vector<Piece>& pieces = plan.pieces;
    if (pieces.empty())
        return;
    // On to the piece that holds `first`, from where the last call found
    // its own: calls go forward but for a loop's seam, which starts over.
    if (first < cursor_start) {
        cursor = 0;
        cursor_start = 0;
    }
    while (cursor + 1 < pieces.size() && cursor_start + pieces[cursor].frames <= first) {
        cursor_start += pieces[cursor].frames;
        ++cursor;
    }
    // The one before may still overlap it.
    std::size_t j = cursor;
    std::int64_t start = cursor_start;
    if (j > 0) {
        --j;
        start -= pieces[j].frames;
    }
    for (; j < pieces.size() && start < last; start += pieces[j].frames, ++j) {
        const std::int64_t from = std::max(first, start);
        const std::int64_t to = std::min(last, start + pieces[j].frames + tail_of(j));
        if (from < to)
            part(from, to, j, start);
    }
}

template <typename Value>
void TalkerStream::read_piece(std::size_t j, std::int64_t start, std::int64_t from, std::int64_t to,
                              Value* out) {
    material.for_each_run(plan.pieces[j].start + (from - start), to - from,
                          [&](std::int64_t input, std::int64_t n) {
                              read_frames(source, input, static_cast<std::size_t>(n), out);
                              out += 2 * n;
                          });
}

namespace {

/// How a frame's values reach a mix: `in` values a frame from the source,
/// `out` a frame into the mix; faded() at gains worked out frame by frame,
/// body() at unit gain, in loops without a branch, which the compiler
/// vectorises.

/// `v` at `g` added to `dst`, `n` values.
GORBLET_CLONED void add_scaled(const float* v, float* dst, float g, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] += g * v[i];
}

/// 16-bit values `v` at `g` added to `dst`, `n` values: most of a mix's
/// work where the material is read as it lies.
GORBLET_CLONED void add_scaled(const std::int16_t* v, float* dst, float g, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] += g * static_cast<float>(v[i]);
}

/// `v` at `gain` and at each value's own `g` added to `dst`.
GORBLET_CLONED void add_faded(const float* v, float* dst, const float* g, float gain,
                              std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        dst[i] += g[i] * gain * v[i];
}

/// Two channels into the two of a mix, each at its gains.
struct IntoStereo {
    static constexpr std::size_t in = 2;
    static constexpr std::size_t out = 2;
    ChannelGains gains;
    bool crossed = gains.right_to_left != 0 || gains.left_to_right != 0;
    bool same = !crossed && gains.left_to_left == gains.right_to_right;

    template <typename Value> void frame(const Value* v, float* dst, float g) const {
        const auto l = static_cast<float>(v[0]);
        const auto r = static_cast<float>(v[1]);
        if (crossed) {
            dst[0] += g * (gains.left_to_left * l + gains.right_to_left * r);
            dst[1] += g * (gains.left_to_right * l + gains.right_to_right * r);
        } else {
            dst[0] += g * gains.left_to_left * l;
            dst[1] += g * gains.right_to_right * r;
        }
    }
    template <typename Value>
    void faded(const Value* v, float* dst, const float* g, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i)
            frame(v + 2 * i, dst + 2 * i, g[i]);
    }
    template <typename Value> void body(const Value* v, float* dst, std::size_t n) const {
        if (crossed) {
            for (std::size_t i = 0; i < n; ++i) {
                const auto l = static_cast<float>(v[2 * i]);
                const auto r = static_cast<float>(v[2 * i + 1]);
                dst[2 * i] += 1.0f * (gains.left_to_left * l + gains.right_to_left * r);
                dst[2 * i + 1] += 1.0f * (gains.left_to_right * l + gains.right_to_right * r);
            }
        } else if (same) {
            // Both sides at one gain: the values need not be told apart.
            const float g = 1.0f * gains.left_to_left;
            add_scaled(v, dst, g, 2 * n);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                dst[2 * i] += 1.0f * gains.left_to_left * static_cast<float>(v[2 * i]);
                dst[2 * i + 1] += 1.0f * gains.right_to_right * static_cast<float>(v[2 * i + 1]);
            }
        }
    }
};

/// Two channels into a mix of one, as their mean.
struct MeanOfTwo {
    static constexpr std::size_t in = 2;
    static constexpr std::size_t out = 1;
    float gain;

    template <typename Value> static float mean(const Value* v) {
        return 0.5f * (static_cast<float>(v[0]) + static_cast<float>(v[1]));
    }
    template <typename Value>
    void faded(const Value* v, float* dst, const float* g, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i)
            dst[i] += g[i] * gain * mean(v + 2 * i);
    }
    template <typename Value> void body(const Value* v, float* dst, std::size_t n) const {
        const float g = 1.0f * gain;
        for (std::size_t i = 0; i < n; ++i)
            dst[i] += g * mean(v + 2 * i);
    }
};

/// Means the source holds, into a mix of one: the same values as
/// MeanOfTwo's.
struct HeldMeans {
    static constexpr std::size_t in = 1;
    static constexpr std::size_t out = 1;
    float gain;

    void faded(const float* v, float* dst, const float* g, std::size_t n) const {
        add_faded(v, dst, g, gain, n);
    }
    void body(const float* v, float* dst, std::size_t n) const {
        add_scaled(v, dst, 1.0f * gain, n);
    }
};

} // namespace

const std::int16_t* FrameSource::held(std::int64_t) const {
    return nullptr;
}
const float* FrameSource::held_float(std::int64_t) const {
    return nullptr;
}
const float* FrameSource::held_mean(std::int64_t) const {
    return nullptr;
}

template <typename Held> auto TalkerStream::in_place(Held held) {
    return [this, held](std::size_t j, std::int64_t start, std::int64_t from, std::int64_t to,
                        const auto& segment) {
        std::int64_t t = from;
        material.for_each_run(plan.pieces[j].start + (from - start), to - from,
                              [&](std::int64_t input, std::int64_t n) {
                                  segment(t, t + n, held(input));
                                  t += n;
                              });
    };
}

template <typename Value> auto TalkerStream::read_into(std::vector<Value>& got) {
    return [this, &got](std::size_t j, std::int64_t start, std::int64_t from, std::int64_t to,
                        const auto& segment) {
        // Grown only: shrinking and growing again would zero it each time.
        const auto values = 2 * static_cast<std::size_t>(to - from);
        if (got.size() < values)
            got.resize(values);
        read_piece(j, start, from, to, got.data());
        segment(from, to, static_cast<const Value*>(got.data()));
    };
}

void TalkerStream::add_to(std::int64_t first, std::size_t count, float* mix, float gain_left,
                          float gain_right) {
    add_to(first, count, mix, ChannelGains{gain_left, 0, 0, gain_right});
}

void TalkerStream::add_to(std::int64_t first, std::size_t count, float* mix,
                          const ChannelGains& gains, float* heads) {
    add_frames(IntoStereo{gains}, first, count, mix, heads);
}

void TalkerStream::add_mean_to(std::int64_t first, std::size_t count, float* mix, float gain,
                               float* heads) {
    if (source.held_mean(0) != nullptr)
        add_through(HeldMeans{gain},
                    in_place([this](std::int64_t i) { return source.held_mean(i); }), first, count,
                    mix, heads);
    else
        add_frames(MeanOfTwo{gain}, first, count, mix, heads);
}

template <typename Into>
void TalkerStream::add_frames(const Into& into, std::int64_t first, std::size_t count, float* mix,
                              float* heads) {
    if (source.holds_float() && source.held_float(0) != nullptr)
        add_through(into, in_place([this](std::int64_t i) { return source.held_float(i); }), first,
                    count, mix, heads);
    else if (source.holds_float())
        add_through(into, read_into(*float_reads), first, count, mix, heads);
    else if (source.held(0) != nullptr)
        add_through(into, in_place([this](std::int64_t i) { return source.held(i); }), first, count,
                    mix, heads);
    else
        add_through(into, read_into(*reads), first, count, mix, heads);
}

template <typename Into, typename Segments>
void TalkerStream::add_through(const Into& into, Segments segments, std::int64_t first,
                               std::size_t count, float* mix, float* heads) {
    const std::int64_t last = std::min(first + static_cast<std::int64_t>(count), length);
    for_each_part(
        first, last, [&](std::int64_t from, std::int64_t to, std::size_t j, std::int64_t start) {
            const std::int64_t head = j > 0 ? tail_of(j - 1) : 0;
            const std::int64_t tail = tail_of(j);
            const std::int64_t main_from = start + head;
            const std::int64_t main_to = start + plan.pieces[j].frames;
            // Output frames `a` to `b` of the piece, whose values start at `v`.
            const auto segment = [&](std::int64_t a, std::int64_t b, const auto* v) {
                // Frames with every gain worked out frame by frame, and then
                // applied in one loop.
                const auto faded_to = [&](std::int64_t x, std::int64_t y, float* to_mix) {
                    if (x >= y)
                        return;
                    const auto n = static_cast<std::size_t>(y - x);
                    // Nearly every fade is a whole rise or fall away from the
                    // very start and end: its gains are those of the tables.
                    const bool inside = x >= end_fade && y <= length - end_fade;
                    const float* g = nullptr;
                    if (inside && y <= main_from && head == fade) {
                        g = tables->rise.data() + (x - start);
                    } else if (inside && x >= main_to && tail == fade) {
                        g = tables->fall.data() + (x - main_to);
                    } else {
                        if (fade_gains.size() < n)
                            fade_gains.resize(n);
                        for (std::int64_t t = x; t < y; ++t) {
                            float gain = envelope(t);
                            if (t < main_from)
                                gain *= ramp(t - start, head);
                            else if (t >= main_to)
                                gain *= ramp(main_to + tail - 1 - t, tail);
                            fade_gains[static_cast<std::size_t>(t - x)] = gain;
                        }
                        g = fade_gains.data();
                    }
                    into.faded(v + Into::in * static_cast<std::size_t>(x - a),
                               to_mix + Into::out * static_cast<std::size_t>(x - first), g, n);
                };
                // A piece's head, over the tail of the piece before, into
                // `heads` where it is given.
                const auto faded = [&](std::int64_t x, std::int64_t y) {
                    const std::int64_t h = heads ? std::clamp(main_from, x, y) : x;
                    faded_to(x, h, heads);
                    faded_to(h, y, mix);
                };
                // The body of the piece, untouched by any fade, is most of it.
                const std::int64_t body_from = std::max({a, main_from, end_fade});
                const std::int64_t body_to = std::min({b, main_to, length - end_fade});
                if (body_from >= body_to) {
                    faded(a, b);
                    return;
                }
                faded(a, body_from);
                into.body(v + Into::in * static_cast<std::size_t>(body_from - a),
                          mix + Into::out * static_cast<std::size_t>(body_from - first),
                          static_cast<std::size_t>(body_to - body_from));
                faded(body_to, b);
            };
            segments(j, start, from, to, segment);
        });
}

void TalkerStream::render_to(std::int64_t first, std::size_t count, std::int16_t* out) {
    assert(!source.holds_float());
    const std::int64_t last = std::min(first + static_cast<std::int64_t>(count), length);
    if (first >= last)
        return;
    // Each piece is read, tail and all, straight into the output; its tail
    // lands where the next piece's head goes, so it is put aside before the
    // next piece is read over it, and the two are then crossfaded in place.
    // Every value comes out as add_to() at unit gain would make it: the same
    // gains, summed in the same order, rounded once.
    std::int64_t aside_from = 0; // the output frame of the first value put aside
    for_each_part(first, last,
                  [&](std::int64_t from, std::int64_t to, std::size_t j, std::int64_t start) {
                      std::int16_t* at = out + 2 * (from - first);
                      read_piece(j, start, from, to, at);
                      const std::int64_t head = j > 0 ? tail_of(j - 1) : 0;
                      const std::int64_t main_from = start + head;
                      const std::int64_t main_to = start + plan.pieces[j].frames;

                      // The head, over the tail of the piece before.
                      const std::int64_t head_to = std::min(to, main_from);
                      for (std::int64_t t = from; t < head_to; ++t) {
                          const auto i = static_cast<std::size_t>(2 * (t - first));
                          const auto a = static_cast<std::size_t>(2 * (t - aside_from));
                          float before = envelope(t);
                          before *= ramp(start - 1 - t + head, head);
                          float after = envelope(t);
                          after *= ramp(t - start, head);
                          for (std::size_t c = 0; c < 2; ++c)
                              out[i + c] = round16(before * static_cast<float>(aside[a + c]) +
                                                   after * static_cast<float>(out[i + c]));
                      }
                      // The body, where the very start or end fades it.
                      const std::int64_t body_from = std::max(from, main_from);
                      const std::int64_t body_to = std::min(to, main_to);
                      for (std::int64_t t = body_from; t < body_to; ++t) {
                          if (t >= end_fade && t < length - end_fade) {
                              t = std::max(t, length - end_fade) - 1; // on to the end's fade
                              continue;
                          }
                          const auto i = static_cast<std::size_t>(2 * (t - first));
                          const float g = envelope(t);
                          for (std::size_t c = 0; c < 2; ++c)
                              out[i + c] = round16(g * static_cast<float>(out[i + c]));
                      }
                      // The tail, put aside for the next piece.
                      const std::int64_t tail_from = std::max(from, main_to);
                      if (tail_from < to) {
                          aside_from = tail_from;
                          aside.assign(out + 2 * (tail_from - first), out + 2 * (to - first));
                      }
                  });
}

} // namespace gorblet::scramble
