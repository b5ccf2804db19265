/*
 * Makes stereo test signals. LoopedSpeech cuts a recording into phrases when constructed;
 * generate() then plays them shuffled, with noise pauses between, until the receiver refuses a
 * frame. Every frame goes through emit(), whose counts of whole and silent chunks set the length
 * of the next pause. speech_like() builds its syllables from sines instead, and the sample helpers
 * pack given values. Both generators draw from integer arithmetic on the caller's seed, so the
 * same sequence can be had again.
 */
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace testsupport {
namespace {

// 40 ms at 44100 Hz, the chunk length that pause removal works in, so that the silent share is
// counted in the same units.
constexpr std::int64_t chunk_frames = 1764;
/// gorblet's silence threshold: 5 % of 32767, truncated.
constexpr int silence_threshold = 1638;
/// A run of sound windows separated by less than this much quiet is one
/// phrase.
constexpr std::size_t window_frames = 441;
constexpr std::size_t phrase_gap_windows = 20;
/// Share of the output's chunks that should be silent.
constexpr double pause_share = 0.25;
// 5292 frames, or 120 ms: exactly three chunks, so even the shortest pause covers at least two
// whole ones wherever it starts.
constexpr std::int64_t min_pause_frames = 44100 * 12 / 100;
constexpr std::int64_t max_pause_frames = 44100 * 5 / 2;
/// Largest magnitude of the noise in a pause: well inside the threshold, as
/// room tone and a quiet line are.
constexpr int max_noise = 400;

bool loud(const StereoFrame& f) {
    return f.left > silence_threshold || f.left < -silence_threshold ||
           f.right > silence_threshold || f.right < -silence_threshold;
}

// Each call moves the caller's state on by a fixed odd step and returns a mixed copy of it.
// Overflow is part of the method and well defined for unsigned values.
std::uint64_t split_mix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

/// Uniform in lo..hi, both included.
std::int64_t between(std::uint64_t& state, std::int64_t lo, std::int64_t hi) {
    // The 1 makes `hi` reachable: -400..400 has 801 values. `hi` must not be below `lo`.
    const auto span = static_cast<std::uint64_t>(hi - lo) + 1;
    return lo + static_cast<std::int64_t>(split_mix(state) % span);
}

// The product is an int, so it cannot overflow here: 32767 at 115 % is 37682, which is then
// clamped to 32767.
std::int16_t scaled(std::int16_t v, int gain_percent) {
    const int s = v * gain_percent / 100;
    return static_cast<std::int16_t>(std::clamp(s, -32768, 32767));
}

} // namespace

LoopedSpeech::LoopedSpeech(std::vector<StereoFrame> source, std::uint64_t seed)
    : frames(std::move(source)), state(seed) {
    // Split at quiet gaps of 200 ms or more, trimmed to whole 10 ms windows
    // of sound at both ends.
    const std::size_t windows = frames.size() / window_frames;
    std::size_t start = 0;
    std::size_t last_loud = 0;
    bool in_phrase = false;
    // Frames after the last whole window belong to no phrase.
    for (std::size_t w = 0; w < windows; ++w) {
        const auto begin = frames.begin() + static_cast<std::ptrdiff_t>(w * window_frames);
        const bool sound =
            std::any_of(begin, begin + static_cast<std::ptrdiff_t>(window_frames), loud);
        if (sound) {
            if (!in_phrase) {
                start = w;
                in_phrase = true;
            }
            // The gap is counted from here: with the last sound in window 10, the phrase stays
            // open through window 29 and is closed at 30, after 20 quiet windows.
            last_loud = w;
        } else if (in_phrase && w - last_loud >= phrase_gap_windows) {
            // The length stops at the last loud window, leaving out the quiet that closed the
            // phrase: windows 5 to 10 give 6 * 441 = 2646 frames.
            phrase_list.push_back({start * window_frames, (last_loud + 1 - start) * window_frames});
            in_phrase = false;
        }
    }
    // A phrase still open when the recording ends has met no gap to close it.
    if (in_phrase)
        phrase_list.push_back({start * window_frames, (last_loud + 1 - start) * window_frames});
    // With no phrase, generate() would loop for ever without offering a frame, so such a source is
    // refused here.
    if (phrase_list.empty())
        throw std::invalid_argument("no sound above the silence threshold");
}

std::int64_t LoopedSpeech::chunks() const {
    return written / chunk_frames;
}

// Hands one frame on and counts it. A refused frame is not counted, and the false returned ends
// generate().
bool LoopedSpeech::emit(StereoFrame f, const std::function<bool(StereoFrame)>& put) {
    if (!put(f))
        return false;
    // One loud frame marks its whole chunk as loud until the chunk is full; only then is it
    // counted as silent or not.
    chunk_loud = chunk_loud || loud(f);
    if (++written % chunk_frames == 0) {
        silent += chunk_loud ? 0 : 1;
        chunk_loud = false;
    }
    return true;
}

// Returns only when `put` returns false, so the receiver must refuse a frame at some point.
void LoopedSpeech::generate(const std::function<bool(StereoFrame)>& put) {
    std::vector<std::size_t> order(phrase_list.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (;;) {
        // A new shuffle on every pass through the source, so that the long
        // result does not repeat the same sequence of phrases.
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[static_cast<std::size_t>(
                                        between(state, 0, static_cast<std::int64_t>(i) - 1))]);
        for (const std::size_t index : order) {
            const Phrase& phrase = phrase_list[index];
            // One gain in per cent for the whole phrase. emit() judges the scaled values: 2000 at
            // 75 % becomes 1500 and counts as quiet.
            const int gain = static_cast<int>(between(state, 75, 115));
            for (std::size_t i = 0; i < phrase.count; ++i) {
                const StereoFrame& f = frames[phrase.first + i];
                if (!emit({scaled(f.left, gain), scaled(f.right, gain)}, put))
                    return;
            }
            // The pause that would bring the silent share to its goal, give
            // or take 300 ms, within the bounds of a natural pause.
            const double wanted =
                (pause_share * static_cast<double>(chunks()) - static_cast<double>(silent)) /
                (1.0 - pause_share) * static_cast<double>(chunk_frames);
            // `wanted` solves (silent + x) / (chunks + x) = 0.25 for x chunks. With 10 of 100
            // silent, x = (25 - 10) / 0.75 = 20, or 35280 frames, and 30 of 120 is a quarter.
            // Above the goal it is negative, and the clamp leaves at least the shortest pause.
            const std::int64_t pause =
                std::clamp(static_cast<std::int64_t>(wanted) + between(state, -13230, 13230),
                           min_pause_frames, max_pause_frames);
            const auto noise = between(state, 20, max_noise);
            // Values in braces are worked out left to right, so the left channel takes its draw
            // first with every compiler.
            for (std::int64_t i = 0; i < pause; ++i)
                if (!emit({static_cast<std::int16_t>(between(state, -noise, noise)),
                           static_cast<std::int16_t>(between(state, -noise, noise))},
                          put))
                    return;
        }
    }
}

std::vector<std::int16_t> speech_like(double seconds, std::uint32_t seed, int rate_hz) {
    const auto frames = static_cast<std::size_t>(seconds * rate_hz);
    std::vector<std::int16_t> out(2 * frames);
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state](int lo, int hi) {
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped before the remainder is taken.
        state = state * 1664525u + 1013904223u;
        return lo + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    };
    std::size_t i = 0;
    while (i < frames) {
        const int syllables = next(3, 12);
        for (int s = 0; s < syllables && i < frames; ++s) {
            const int length = next(rate_hz / 8, rate_hz * 3 / 10);
            const double peak = next(4000, 14000);
            const double pitch_hz = next(90, 240);
            for (int k = 0; k < length && i < frames; ++k, ++i) {
                const double t = static_cast<double>(k) / rate_hz;
                // Rises from 0 at the start of the syllable to 1 at its middle and falls back, so
                // that syllables join without a jump.
                const double envelope =
                    0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / static_cast<double>(length));
                // The weights add up to 1, so the voice stays within -1..1 and the largest value,
                // 14000 plus 150 of noise, fits 16 bits.
                const double voice = 0.6 * std::sin(2 * std::numbers::pi * pitch_hz * t) +
                                     0.3 * std::sin(4 * std::numbers::pi * pitch_hz * t) +
                                     0.1 * std::sin(6 * std::numbers::pi * pitch_hz * t);
                const int v = static_cast<int>(peak * envelope * voice) + next(-150, 150);
                out[2 * i] = static_cast<std::int16_t>(v);
                // The right channel follows the left at nine tenths with noise of its own, so
                // swapped channels would show.
                out[2 * i + 1] = static_cast<std::int16_t>(v * 9 / 10 + next(-100, 100));
            }
        }
        // A quarter of a second to one and a half, with noise well under the silence threshold.
        const int pause = next(rate_hz / 4, rate_hz * 3 / 2);
        for (int k = 0; k < pause && i < frames; ++k, ++i) {
            out[2 * i] = static_cast<std::int16_t>(next(-300, 300));
            out[2 * i + 1] = static_cast<std::int16_t>(next(-300, 300));
        }
    }
    return out;
}

sample sample_of(const std::vector<int>& left, const std::vector<int>& right) {
    sample::Channel l(left.begin(), left.end());
    sample::Channel r(right.begin(), right.end());
    sample s;
    s.set_frames(std::move(l), std::move(r));
    return s;
}

sample sample_from(int frames, const std::function<std::pair<int, int>(int)>& frame) {
    sample::Channel left(static_cast<std::size_t>(frames));
    sample::Channel right(static_cast<std::size_t>(frames));
    // `frame` is called once for each index, in rising order.
    for (int i = 0; i < frames; ++i)
        std::tie(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]) = frame(i);
    sample s;
    s.set_frames(std::move(left), std::move(right));
    return s;
}

// The number is that of frames, not of values: 1764 stereo frames are written as 1764.
std::string descriptor_of(int frames) {
    return "[ASCII 44100Hz, Channels: 2, Samples: " + std::to_string(frames) + ", Flags: 1]";
}

} // namespace testsupport
