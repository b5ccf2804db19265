#include "run/ActiveLevel.h"

#include <cmath>

namespace gorblet::run {

namespace {

/// The margin between the active level and the threshold at it.
constexpr double margin_db = 15.9;

// An octave apart from 1: a table, as every frame compares its envelope
// with each of them.
constexpr auto thresholds = [] {
    std::array<double, 16> t{};
    double at = 1;
    for (double& value : t) {
        value = at;
        at *= 2;
    }
    return t;
}();

double threshold(std::size_t j) {
    return thresholds[j];
}

} // namespace

ActiveLevelMeter::ActiveLevelMeter(double rate_hz, unsigned channel_count)
    : channels(channel_count), g(std::exp(-1 / (rate_hz * 0.03))),
      hangover(static_cast<std::uint64_t>(std::llround(rate_hz * 0.2))) {
    // Nothing before the start was active: no hangover runs into it.
    held.fill(hangover);
}

void ActiveLevelMeter::add(const float* values, std::size_t frames) {
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (unsigned c = 0; c < channels; ++c) {
            const double v = values[f * channels + c];
            sum += v * v;
        }
        squares += sum;
        const double magnitude = std::sqrt(sum / channels);
        p = g * p + (1 - g) * magnitude;
        q = g * q + (1 - g) * p;
        for (std::size_t j = 0; j < threshold_count; ++j) {
            if (q >= threshold(j)) {
                ++active[j];
                held[j] = 0;
            } else if (held[j] < hangover) {
                ++active[j];
                ++held[j];
            }
        }
    }
    frames_seen += frames;
}

ActiveLevel ActiveLevelMeter::level() const {
    if (squares == 0 || frames_seen == 0)
        return {};
    // The mean power over the frames active at threshold j, in dB, less
    // the threshold's own level: it falls as the threshold rises.
    const auto power_db = [this](std::size_t j) {
        return 10 * std::log10(squares / (static_cast<double>(active[j]) * channels));
    };
    const auto excess = [&](std::size_t j) { return power_db(j) - 20 * std::log10(threshold(j)); };
    double level_db = power_db(0);
    if (active[0] > 0 && excess(0) > margin_db) {
        std::size_t j = 1;
        while (j < threshold_count && active[j] > 0 && excess(j) > margin_db)
            ++j;
        if (j == threshold_count || active[j] == 0) {
            level_db = power_db(j - 1);
        } else {
            const double a = excess(j - 1);
            const double b = excess(j);
            const double t = (a - margin_db) / (a - b);
            level_db = power_db(j - 1) + t * (power_db(j) - power_db(j - 1));
        }
    }
    ActiveLevel level;
    level.power = std::pow(10.0, level_db / 10);
    level.activity = squares / (level.power * channels) / static_cast<double>(frames_seen);
    return level;
}

} // namespace gorblet::run
