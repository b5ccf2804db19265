#pragma once

// A voice of known pitch and formants, and the measures that find them
// again in a recording: for the tests of pitch shifting, which must move the
// one and keep the others.

#include <cstddef>
#include <vector>

namespace testsupport {

/// Where a voice's resonances are.
struct Formants {
    double first_hz = 700;
    double second_hz = 1800;
};

/// A sustained vowel as mono float values (peak 0.5): a pulse every period
/// of `f0_hz` through two resonators at `formants`, silent for
/// `silent_frames` frames first and then voiced to the end.
std::vector<float> vowel(double f0_hz, const Formants& formants, int rate_hz, std::size_t frames,
                         std::size_t silent_frames = 0);

/// The fundamental of `values[first, first + count)` (mono) by
/// autocorrelation, within 60 to 400 Hz: the first lag whose correlation
/// comes near the best, refined between its neighbours.
double fundamental_hz(const std::vector<float>& values, std::size_t first, std::size_t count,
                      int rate_hz);

/// The peaks of the spectral envelope of `values[first, first + count)`
/// (mono), the spectrum smoothed wider than the spacing of the harmonics:
/// the highest point below and above `split_hz`.
Formants envelope_peaks(const std::vector<float>& values, std::size_t first, std::size_t count,
                        int rate_hz, double split_hz = 1250);

/// The scale of frequencies that best takes the spectral envelope of
/// `before` onto that of `after` over 300 to 3000 Hz (the same stretch of
/// both, mono): how far a voice's formants were moved, 0.6 to 1.6.
double envelope_scale(const std::vector<float>& before, const std::vector<float>& after,
                      std::size_t first, std::size_t count, int rate_hz);

/// Channel `c` of interleaved values of `channels` channels.
std::vector<float> channel_of(const std::vector<float>& values, std::size_t channels,
                              std::size_t c);

} // namespace testsupport
