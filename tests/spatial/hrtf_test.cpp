/*
 * Checks HrtfSet's ear filters by what a listener would get from them and against libmysofa called
 * directly. Two helpers measure a pair of filters: band_power for the level in a frequency range
 * and lag_of_right for the delay between the ears. The tests load the default set, except the
 * last, which wants a missing file refused.
 */
#include "spatial/Hrtf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mysofa.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using namespace gorblet::spatial;
using testing::HasSubstr;

constexpr double rate = 44100;

// The power of `ir` between `low_hz` and `high_hz`, by a plain DFT.
double band_power(const std::vector<float>& ir, double low_hz, double high_hz) {
    // The response counts as zero-padded to 4096 values, giving bins 44100 / 4096, about 10.8 Hz,
    // apart. Only ratios of these powers are used, so no scaling is applied.
    const std::size_t n = 4096;
    double power = 0;
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double hz = static_cast<double>(k) * rate / n;
        if (hz < low_hz || hz > high_hz)
            continue;
        std::complex<double> s = 0;
        for (std::size_t t = 0; t < ir.size(); ++t)
            s += static_cast<double>(ir[t]) *
                 std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k * t) / n);
        power += std::norm(s);
    }
    return power;
}

// How many values the right ear's response lags the left's, by the peak of
// their cross-correlation.
int lag_of_right(const EarFilters& f) {
    double best = -1;
    int lag = 0;
    // Searches 60 values either way, about 1.36 ms at 44100 Hz. A positive d pairs left[t] with a
    // later right value, so a positive result means the right ear hears the sound later.
    for (int d = -60; d <= 60; ++d) {
        double sum = 0;
        for (std::size_t t = 0; t < f.left.size(); ++t) {
            const auto u = static_cast<std::ptrdiff_t>(t) + d;
            if (u >= 0 && u < static_cast<std::ptrdiff_t>(f.right.size()))
                sum += static_cast<double>(f.left[t]) * f.right[static_cast<std::size_t>(u)];
        }
        // Being strict, this keeps the smallest lag among equal peaks.
        if (sum > best) {
            best = sum;
            lag = d;
        }
    }
    return lag;
}

TEST(HrtfSet, ALeftSourceReachesTheLeftEarFirstAndLouder) {
    const HrtfSet set(default_hrtf_path, rate);
    const EarFilters f = set.filters({90, 0});
    // At 44100 Hz the bounds of 0.5 and 0.8 ms admit lags of 23 to 35 values.
    const double itd_ms = lag_of_right(f) * 1000 / rate;
    EXPECT_GE(itd_ms, 0.5);
    EXPECT_LE(itd_ms, 0.8);
    const double ild_db =
        10 * std::log10(band_power(f.left, 2000, 8000) / band_power(f.right, 2000, 8000));
    EXPECT_GT(ild_db, 6);
}

TEST(HrtfSet, ASourceAheadIsAlikeAtBothEars) {
    const HrtfSet set(default_hrtf_path, rate);
    const EarFilters f = set.filters({0, 0});
    const double db =
        10 * std::log10(band_power(f.left, 100, 16000) / band_power(f.right, 100, 16000));
    EXPECT_LT(std::abs(db), 1);
    EXPECT_EQ(lag_of_right(f), 0);
}

TEST(HrtfSet, GivesLibmysofasFilterForTheDirection) {
    const HrtfSet set(default_hrtf_path, rate);
    ASSERT_EQ(set.rate_hz(), rate);
    int length = 0, error = 0;
    MYSOFA_EASY* easy = mysofa_open(default_hrtf_path, static_cast<float>(rate), &length, &error);
    ASSERT_NE(easy, nullptr);
    // libmysofa takes a point in metres, x ahead, y left and z up, so the angles become radians
    // and then a point 1.4 m away.
    const double az = 30 * std::numbers::pi / 180, el = 10 * std::numbers::pi / 180;
    const float r = 1.4f;
    std::vector<float> left(static_cast<std::size_t>(length)), right(left.size());
    float dl = 0, dr = 0;
    mysofa_getfilter_float(easy, static_cast<float>(r * std::cos(az) * std::cos(el)),
                           static_cast<float>(r * std::sin(az) * std::cos(el)),
                           static_cast<float>(r * std::sin(el)), left.data(), right.data(), &dl,
                           &dr);
    mysofa_close(easy);
    // Delays returned apart from the filters would have to be applied as well; at zero, the
    // filters alone are the whole response and can be compared value for value.
    EXPECT_EQ(dl, 0);
    EXPECT_EQ(dr, 0);
    const EarFilters f = set.filters({30, 10});
    EXPECT_EQ(f.left, left);
    EXPECT_EQ(f.right, right);
}

TEST(HrtfSet, ResampledToTheScenesRate) {
    const HrtfSet native(default_hrtf_path, rate);
    const HrtfSet set(default_hrtf_path, 48000);
    const EarFilters a = native.filters({45, 0}), b = set.filters({45, 0});
    // The length grows by 48000 / 44100, about 1.088, give or take one value for rounding.
    EXPECT_NEAR(static_cast<double>(b.left.size()),
                static_cast<double>(a.left.size()) * 48000 / rate, 1);
    // The same response: its power scales with the rate, as a sum of values.
    const auto power = [](const std::vector<float>& v) {
        double p = 0;
        for (float x : v)
            p += static_cast<double>(x) * x;
        return p;
    };
    // The expected rise is 10 * log10(1.088), about 0.37 dB.
    EXPECT_NEAR(10 * std::log10(power(b.left) / power(a.left)), 10 * std::log10(48000 / rate), 0.5);
}

TEST(HrtfSet, ANamedFileThatIsNoSetIsRefusedByName) {
    // The message must hold the path, so that a user can tell which file was refused.
    EXPECT_THAT([] { HrtfSet("/nonexistent/set.sofa", rate); },
                testing::ThrowsMessage<SpatialError>(HasSubstr("/nonexistent/set.sofa")));
}

} // namespace
