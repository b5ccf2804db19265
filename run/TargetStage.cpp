// The target stage's work on a block: the target placed in the output's
// channels (as it is, its mean, on channels of its own or in a scene), heard
// in a room, and the sums each pass gathers.

#include "run/TargetStage.h"
#ifdef GORBLET_HAVE_FFTW
#include "spatial/Convolver.h"
#endif

#include "audio/cloned.h"
#include "audio/sums.h"

#include <algorithm>

namespace gorblet::run {

namespace {

/// Built for AVX2 too (audio/cloned.h).
GORBLET_CLONED double products(const float* x, const float* y, std::size_t n) {
    return sum_of_products(x, y, n);
}

double squares(const float* values, std::size_t n) {
    return products(values, values, n);
}

} // namespace

void TargetStage::mix(std::int64_t first, std::size_t count, float* values, std::size_t s) {
    Slot& slot = slots[s];
    slot.sums = {};
    slot.frames = count;
    const std::size_t n = count * channels;
    const std::int64_t end = first + static_cast<std::int64_t>(count);
    const std::int64_t a = std::clamp(start, first, end);
    const std::int64_t b = std::clamp(start + frames, first, end);
    const auto span = static_cast<std::size_t>(b - a);
    const auto at = static_cast<std::size_t>(a - first) * channels;
    slot.span_at = at;
    slot.span_frames = span;
    // Silence around the target.
    std::fill_n(slot.target.begin(), at, 0.0f);
    std::fill(slot.target.begin() + static_cast<std::ptrdiff_t>(at + span * channels),
              slot.target.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    if (span > 0) {
        // In float: 16-bit values as they are, or finer where the
        // target is kept at its own resolution.
        float* placed = slot.target.data() + at;
        if (!scene.empty()) {
            place(slot, a - start, span, placed);
        } else if (!own_channels.empty()) {
            source.read_float(a - start, span, slot.read.data());
            const float* read = slot.read.data();
            std::fill_n(placed, span * channels, 0.0f);
            for (std::size_t i = 0; i < span; ++i)
                for (const std::size_t c : own_channels)
                    placed[channels * i + c] = 0.5f * (read[2 * i] + read[2 * i + 1]);
        } else if (channels == 2) {
            source.read_float(a - start, span, placed);
        } else {
            source.read_float(a - start, span, slot.read.data());
            const float* read = slot.read.data();
            for (std::size_t i = 0; i < span; ++i)
                placed[i] = 0.5f * (read[2 * i] + read[2 * i + 1]);
        }
    }
    // In the room, its tail rings on past its span.
    if (in_room)
        in_room->process(slot.target.data(), count);
    Sums& sums = slot.sums;
    const float* t = slot.target.data();
    if (pass == Pass::parts) {
        add_span(a - start, b - start, t + at, values + at, sums);
        if (in_room) {
            sums.target_squares = squares(t, n);
            sums.products = products(t, values, n);
        } else {
            // The target is silence outside its span, whose squares
            // add_span() has just summed.
            sums.target_squares = sums.target_span;
            sums.products = products(t + at, values + at, span * channels);
        }
        const std::size_t after = at + span * channels;
        sums.babble_squares =
            sums.babble_span + squares(values, at) + squares(values + after, n - after);
        sums.peaks.add(t, values, n);
        return;
    }
    // The parts are rounded each on its own from the very values the
    // mixture adds, so that the three files add up.
    float* parts = slot.noise.data();
    for (std::size_t i = 0; i < n; ++i) {
        parts[i] = values[i] * babble;
        slot.target[i] *= clean;
        values[i] = slot.target[i] + parts[i];
    }
    if (pass == Pass::mixture) {
        sums.mixture.add(values, n);
        return;
    }
    if (measured)
        add_span(a - start, b - start, t + at, parts + at, sums);
    if (noise_sink && noise_sink->encodes_apart())
        noise_sink->encode(parts, count, slot.encoded_noise);
    if (clean_sink && clean_sink->encodes_apart())
        clean_sink->encode(t, count, slot.encoded_target);
}

void TargetStage::taken(std::size_t s) {
    const Slot& slot = slots[s];
    total.add(slot.sums);
    if (active)
        active->add(slot.target.data() + slot.span_at, slot.span_frames);
    if (pass != Pass::write)
        return;
    if (noise_sink)
        put(*noise_sink, slot.noise, slot.encoded_noise, slot.frames);
    if (clean_sink)
        put(*clean_sink, slot.target, slot.encoded_target, slot.frames);
}

void TargetStage::put(AudioSink& sink, const std::vector<float>& values,
                      const std::vector<std::uint8_t>& encoded, std::size_t count) {
    if (sink.encodes_apart())
        sink.write_encoded(encoded);
    else
        sink.write(values.data(), count);
}

void TargetStage::add_span(std::int64_t from, std::int64_t to, const float* t, const float* b,
                           Sums& sums) const {
    // Powers per frame, summed over the channels: a target on one
    // channel of many stands against the babble of all of them.
    const auto span = static_cast<std::size_t>(to - from) * channels;
    sums.babble_span = squares(b, span);
    sums.span_frames = static_cast<std::uint64_t>(to - from);
    sums.target_span = squares(t, span);
    const std::int64_t k = sound.chunk_frames;
    auto c = std::lower_bound(sound.chunks.begin(), sound.chunks.end(),
                              static_cast<std::uint32_t>(from / k));
    for (; c != sound.chunks.end() && std::int64_t{*c} * k < to; ++c) {
        const std::int64_t a = std::max(from, std::int64_t{*c} * k);
        const std::int64_t e = std::min(to, std::int64_t{*c} * k + k);
        const auto n = static_cast<std::size_t>(e - a) * channels;
        sums.target_sound += squares(t + static_cast<std::size_t>(a - from) * channels, n);
        sums.sound_frames += static_cast<std::uint64_t>(e - a);
    }
}

void TargetStage::place(Slot& slot, std::int64_t from, std::size_t span, float* placed) {
    std::size_t history = 0;
#ifdef GORBLET_HAVE_FFTW
    if (scene.ears)
        history = static_cast<std::size_t>(
            std::min<std::int64_t>(from, static_cast<std::int64_t>(scene.ears->length()) - 1));
#endif
    const std::size_t n = history + span;
    slot.read.resize(2 * n);
    slot.mono.resize(n);
    source.read_float(from - static_cast<std::int64_t>(history), n, slot.read.data());
    const float* read = slot.read.data();
    for (std::size_t i = 0; i < n; ++i)
        slot.mono[i] = 0.5f * (read[2 * i] + read[2 * i + 1]);
#ifdef GORBLET_HAVE_FFTW
    if (scene.ears) {
        spatial::Convolver ears(scene.ears);
        slot.before.resize(2 * history);
        ears.process(slot.mono.data(), 1, history, slot.before.data(), 2);
        ears.process(slot.mono.data() + history, 1, span, placed, 2);
        return;
    }
#endif
    const float* m = slot.mono.data() + history;
    for (std::size_t i = 0; i < span; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            placed[channels * i + c] = scene.encoding[c] * m[i];
}

} // namespace gorblet::run
