#include "voice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace testsupport {
namespace {

constexpr double pi = std::numbers::pi;

/// A two-pole resonator at `hz` of bandwidth `bandwidthHz`, unit gain at
/// its peak as near as matters.
class Resonator {
public:
    Resonator(double hz, double bandwidthHz, int rateHz) {
        const double r = std::exp(-pi * bandwidthHz / rateHz);
        a1 = 2 * r * std::cos(2 * pi * hz / rateHz);
        a2 = -r * r;
        gain = 1 - r;
    }
    double operator()(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    double a1, a2, gain;
    double y1 = 0, y2 = 0;
};

} // namespace

std::vector<float> vowel(double f0Hz, const Formants& formants, int rateHz, std::size_t frames,
                         std::size_t silentFrames) {
    std::vector<double> raw(frames, 0.0);
    Resonator first(formants.firstHz, 90, rateHz);
    Resonator second(formants.secondHz, 120, rateHz);
    // A pulse a period, whose flat spectrum the resonators shape.
    const double period = rateHz / f0Hz;
    double phase = period;
    for (std::size_t i = silentFrames; i < frames; ++i) {
        const double pulse = phase >= period ? 1.0 : 0.0;
        if (phase >= period)
            phase -= period;
        raw[i] = first(pulse) + 0.6 * second(pulse);
        phase += 1;
    }
    double peak = 1e-12;
    for (const double v : raw)
        peak = std::max(peak, std::abs(v));
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(0.5 * raw[i] / peak);
    return out;
}

double fundamental_hz(const std::vector<float>& values, std::size_t first, std::size_t count,
                      int rateHz) {
    const auto lo = static_cast<std::size_t>(rateHz / 400);
    const auto hi = static_cast<std::size_t>(rateHz / 60);
    const std::size_t n = count - hi;
    std::vector<double> corr(hi + 2, 0.0);
    for (std::size_t lag = lo - 1; lag <= hi + 1; ++lag) {
        double sum = 0, e0 = 0, e1 = 0;
        for (std::size_t i = first; i < first + n; ++i) {
            sum += double{values[i]} * values[i + lag];
            e0 += double{values[i]} * values[i];
            e1 += double{values[i + lag]} * values[i + lag];
        }
        corr[lag] = sum / std::sqrt(e0 * e1 + 1e-30);
    }
    const double best = *std::max_element(corr.begin() + static_cast<std::ptrdiff_t>(lo),
                                          corr.begin() + static_cast<std::ptrdiff_t>(hi + 1));
    // The first peak near the best, so that twice the period does not win.
    std::size_t lag = lo;
    while (lag < hi &&
           !(corr[lag] >= 0.9 * best && corr[lag] >= corr[lag - 1] && corr[lag] >= corr[lag + 1]))
        ++lag;
    const double a = corr[lag - 1], b = corr[lag], c = corr[lag + 1];
    const double denominator = a - 2 * b + c;
    const double offset = denominator == 0 ? 0 : 0.5 * (a - c) / denominator;
    return rateHz / (static_cast<double>(lag) + offset);
}

Formants envelope_peaks(const std::vector<float>& values, std::size_t first, std::size_t count,
                        int rateHz, double splitHz) {
    // The power spectrum up to 4 kHz through a Hann window, bin by bin, a
    // phasor turning by the bin's step.
    const double binHz = static_cast<double>(rateHz) / static_cast<double>(count);
    const auto bins = static_cast<std::size_t>(4000 / binHz);
    std::vector<double> windowed(count);
    for (std::size_t i = 0; i < count; ++i)
        windowed[i] =
            (0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(count))) *
            values[first + i];
    std::vector<double> power(bins, 0.0);
    for (std::size_t k = 1; k < bins; ++k) {
        const std::complex<double> step =
            std::polar(1.0, -2 * pi * static_cast<double>(k) / static_cast<double>(count));
        std::complex<double> turn = 1, sum = 0;
        for (std::size_t i = 0; i < count; ++i) {
            sum += windowed[i] * turn;
            turn *= step;
        }
        power[k] = std::norm(sum);
    }
    // Smoothed by a Gaussian of 150 Hz, wider than the harmonics' spacing
    // of a speaking voice, so that the envelope is left.
    const double sigmaBins = 150 / binHz;
    const auto reach = static_cast<std::ptrdiff_t>(3 * sigmaBins);
    std::vector<double> envelope(bins, 0.0);
    for (std::size_t k = 0; k < bins; ++k)
        for (std::ptrdiff_t d = -reach; d <= reach; ++d) {
            const auto j = static_cast<std::ptrdiff_t>(k) + d;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(bins))
                envelope[k] +=
                    power[static_cast<std::size_t>(j)] *
                    std::exp(-0.5 * static_cast<double>(d * d) / (sigmaBins * sigmaBins));
        }
    const auto split = static_cast<std::size_t>(splitHz / binHz);
    const auto lowStart = static_cast<std::size_t>(200 / binHz);
    const auto peakIn = [&](std::size_t from, std::size_t to) {
        return binHz * static_cast<double>(
                           std::max_element(envelope.begin() + static_cast<std::ptrdiff_t>(from),
                                            envelope.begin() + static_cast<std::ptrdiff_t>(to)) -
                           envelope.begin());
    };
    return {peakIn(lowStart, split), peakIn(split, bins)};
}

std::vector<float> channel_of(const std::vector<float>& values, std::size_t channels,
                              std::size_t c) {
    std::vector<float> out;
    for (std::size_t i = c; i < values.size(); i += channels)
        out.push_back(values[i]);
    return out;
}

} // namespace testsupport
