/*
 * Synthesises a vowel as a pulse train through two resonators, and measures pitch, spectral peaks
 * and frequency scaling in float signals. The spectral measures share smoothed_envelope, which
 * also hands back the bin width their callers need to turn hertz into indices; pitch is found
 * apart from it, by correlating the signal with itself. No ranges are checked, so the stretch a
 * caller names must lie within its values and be long enough for the lags or bins asked of it.
 */
#include "voice.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace testsupport {
namespace {

constexpr double pi = std::numbers::pi;

/// A two-pole resonator at `hz` of bandwidth `bandwidth_hz`, unit gain at
/// its peak as near as matters.
class Resonator {
public:
    // The radius r sets how fast the ringing decays, the cosine its frequency. At 44100 Hz a
    // bandwidth of 90 Hz gives r = 0.9936 and a gain of 0.0064; a bandwidth above 0 keeps r below
    // 1, without which the feedback would not die away.
    Resonator(double hz, double bandwidth_hz, int rate_hz) {
        const double r = std::exp(-pi * bandwidth_hz / rate_hz);
        a1 = 2 * r * std::cos(2 * pi * hz / rate_hz);
        a2 = -r * r;
        gain = 1 - r;
    }
    double operator()(double x) {
        const double y = gain * x + a1 * y1 + a2 * y2;
        // y2 has to take the old y1 before y1 is overwritten.
        y2 = y1;
        y1 = y;
        return y;
    }

private:
    double a1, a2, gain;
    double y1 = 0, y2 = 0;
};

} // namespace

std::vector<float> vowel(double f0_hz, const Formants& formants, int rate_hz, std::size_t frames,
                         std::size_t silent_frames) {
    std::vector<double> raw(frames, 0.0);
    Resonator first(formants.first_hz, 90, rate_hz);
    Resonator second(formants.second_hz, 120, rate_hz);
    // A pulse a period, whose flat spectrum the resonators shape.
    const double period = rate_hz / f0_hz;
    // Starting a full period in puts the first pulse on the first voiced frame.
    double phase = period;
    for (std::size_t i = silent_frames; i < frames; ++i) {
        const double pulse = phase >= period ? 1.0 : 0.0;
        // Taking off one period, not setting to 0, carries the fraction over: with a period of
        // 220.5 the pulses fall on voiced frames 0, 221, 441 and 662, which keeps the mean pitch
        // right.
        if (phase >= period)
            phase -= period;
        raw[i] = first(pulse) + 0.6 * second(pulse);
        phase += 1;
    }
    // The floor keeps an all-silent result at 0 instead of dividing 0 by 0.
    double peak = 1e-12;
    for (const double v : raw)
        peak = std::max(peak, std::abs(v));
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(0.5 * raw[i] / peak);
    return out;
}

double fundamental_hz(const std::vector<float>& values, std::size_t first, std::size_t count,
                      int rate_hz) {
    const auto lo = static_cast<std::size_t>(rate_hz / 400);
    const auto hi = static_cast<std::size_t>(rate_hz / 60);
    // Each lag is summed over the same n values, so count must exceed hi (735 at 44100 Hz) or this
    // unsigned difference wraps.
    const std::size_t n = count - hi;
    std::vector<double> corr(hi + 2, 0.0);
    // One lag beyond each end is computed as well, for the neighbours that the peak test and the
    // refinement read.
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
    // With a period of 220 the lags 440 and 660 correlate about as well, so the first local peak
    // within 90 % of the best is taken. If none qualifies, the search stops at hi.
    while (lag < hi &&
           !(corr[lag] >= 0.9 * best && corr[lag] >= corr[lag - 1] && corr[lag] >= corr[lag + 1]))
        ++lag;
    const double a = corr[lag - 1], b = corr[lag], c = corr[lag + 1];
    const double denominator = a - 2 * b + c;
    // The top of the parabola through the three points: 0.8, 1.0 and 0.9 give 0.5 * -0.1 / -0.3 =
    // 0.17, towards the higher neighbour.
    const double offset = denominator == 0 ? 0 : 0.5 * (a - c) / denominator;
    return rate_hz / (static_cast<double>(lag) + offset);
}

namespace {

/// The spectral envelope of `values[first, first + count)` up to 4 kHz, a
/// value per bin of `bin_hz`.
std::vector<double> smoothed_envelope(const std::vector<float>& values, std::size_t first,
                                      std::size_t count, int rate_hz, double& bin_hz) {
    // The power spectrum up to 4 kHz through a Hann window, bin by bin, a
    // phasor turning by the bin's step.
    bin_hz = static_cast<double>(rate_hz) / static_cast<double>(count);
    const auto bins = static_cast<std::size_t>(4000 / bin_hz);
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
    const double sigma_bins = 150 / bin_hz;
    const auto reach = static_cast<std::ptrdiff_t>(3 * sigma_bins);
    std::vector<double> envelope(bins, 0.0);
    for (std::size_t k = 0; k < bins; ++k)
        for (std::ptrdiff_t d = -reach; d <= reach; ++d) {
            // Signed, as k + d falls below 0 at the low end. Neighbours outside the range are
            // skipped and the weights are not normalised, so the values serve for comparison, not
            // as absolute power.
            const auto j = static_cast<std::ptrdiff_t>(k) + d;
            if (j >= 0 && j < static_cast<std::ptrdiff_t>(bins))
                envelope[k] +=
                    power[static_cast<std::size_t>(j)] *
                    std::exp(-0.5 * static_cast<double>(d * d) / (sigma_bins * sigma_bins));
        }
    return envelope;
}

} // namespace

Formants envelope_peaks(const std::vector<float>& values, std::size_t first, std::size_t count,
                        int rate_hz, double split_hz) {
    double bin_hz = 0;
    const std::vector<double> envelope = smoothed_envelope(values, first, count, rate_hz, bin_hz);
    const auto bins = envelope.size();
    const auto split = static_cast<std::size_t>(split_hz / bin_hz);
    // With bins of 10 Hz and a split of 1250 Hz the low search covers bins 20 to 124 and the high
    // one 125 up; each must hold at least one bin.
    const auto low_start = static_cast<std::size_t>(200 / bin_hz);
    const auto peak_in = [&](std::size_t from, std::size_t to) {
        return bin_hz * static_cast<double>(
                            std::max_element(envelope.begin() + static_cast<std::ptrdiff_t>(from),
                                             envelope.begin() + static_cast<std::ptrdiff_t>(to)) -
                            envelope.begin());
    };
    return {peak_in(low_start, split), peak_in(split, bins)};
}

std::vector<float> channel_of(const std::vector<float>& values, std::size_t channels,
                              std::size_t c) {
    std::vector<float> out;
    for (std::size_t i = c; i < values.size(); i += channels)
        out.push_back(values[i]);
    return out;
}

double envelope_scale(const std::vector<float>& before, const std::vector<float>& after,
                      std::size_t first, std::size_t count, int rate_hz) {
    double bin_hz = 0;
    std::vector<double> a = smoothed_envelope(before, first, count, rate_hz, bin_hz);
    std::vector<double> b = smoothed_envelope(after, first, count, rate_hz, bin_hz);
    // In logarithms a difference in loudness becomes a constant offset, which the correlation
    // below ignores.
    for (std::vector<double>* e : {&a, &b})
        for (double& v : *e)
            v = std::log(v + 1e-30);
    // Where `a` is at `hz`, between its bins.
    const auto at = [&](double hz) {
        const double x = hz / bin_hz;
        const auto i = static_cast<std::size_t>(x);
        // 3000 / 0.6 asks for 5000 Hz, past the 4 kHz the envelope covers, so the last bin's value
        // is used there.
        if (i + 1 >= a.size())
            return a.back();
        return a[i] + (a[i + 1] - a[i]) * (x - static_cast<double>(i));
    };
    double best = 1, best_r = -2;
    for (double scale = 0.6; scale <= 1.6; scale += 0.001) {
        double sx = 0, sy = 0, sxy = 0, sxx = 0, syy = 0, n = 0;
        for (double hz = 300; hz <= 3000; hz += 10) {
            // A peak moved from 700 to 840 Hz matches at scale 1.2, as 840 / 1.2 = 700.
            const double x = at(hz / scale), y = b[static_cast<std::size_t>(hz / bin_hz)];
            sx += x, sy += y, sxy += x * y, sxx += x * x, syy += y * y, n += 1;
        }
        const double r = (sxy - sx * sy / n) / std::sqrt((sxx - sx * sx / n) * (syy - sy * sy / n));
        if (r > best_r) {
            best_r = r;
            best = scale;
        }
    }
    return best;
}

} // namespace testsupport
