#include "signals.h"

#include <cmath>
#include <numbers>
#include <tuple>

namespace testsupport {

std::vector<std::int16_t> speech_like(double seconds, std::uint32_t seed, int rateHz) {
    const auto frames = static_cast<std::size_t>(seconds * rateHz);
    std::vector<std::int16_t> out(2 * frames);
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state](int lo, int hi) {
        state = state * 1664525u + 1013904223u;
        return lo + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(hi - lo + 1));
    };
    std::size_t i = 0;
    while (i < frames) {
        const int syllables = next(3, 12);
        for (int s = 0; s < syllables && i < frames; ++s) {
            const int length = next(rateHz / 8, rateHz * 3 / 10);
            const double peak = next(4000, 14000);
            const double pitchHz = next(90, 240);
            for (int k = 0; k < length && i < frames; ++k, ++i) {
                const double t = static_cast<double>(k) / rateHz;
                const double envelope =
                    0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / static_cast<double>(length));
                const double voice = 0.6 * std::sin(2 * std::numbers::pi * pitchHz * t) +
                                     0.3 * std::sin(4 * std::numbers::pi * pitchHz * t) +
                                     0.1 * std::sin(6 * std::numbers::pi * pitchHz * t);
                const int v = static_cast<int>(peak * envelope * voice) + next(-150, 150);
                out[2 * i] = static_cast<std::int16_t>(v);
                out[2 * i + 1] = static_cast<std::int16_t>(v * 9 / 10 + next(-100, 100));
            }
        }
        const int pause = next(rateHz / 4, rateHz * 3 / 2);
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
    s.setFrames(std::move(l), std::move(r));
    return s;
}

sample sample_from(int frames, const std::function<std::pair<int, int>(int)>& frame) {
    sample::Channel left(static_cast<std::size_t>(frames));
    sample::Channel right(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        std::tie(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]) = frame(i);
    sample s;
    s.setFrames(std::move(left), std::move(right));
    return s;
}

std::string descriptor_of(int frames) {
    return "[ASCII 44100Hz, Channels: 2, Samples: " + std::to_string(frames) + ", Flags: 1]";
}

} // namespace testsupport
