/*
 * Holds the streaming Convolver to a direct convolution of the same seeded noise. The filters sit
 * in a shared Filters object, while each Convolver carries the past of one stream from call to
 * call, so a stream must be passed in order and a new one needs a reset or another Convolver. The
 * cases vary filter length and call size, since neither may change the result beyond rounding.
 */
#include "spatial/Convolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace {

using namespace gorblet::spatial;

std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-1, 1);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(random);
    return v;
}

// Sums in double as the reference. Values before the start count as silence (i <= t), and the
// result stops at the input's length, so the filter's tail past the last input is not compared.
std::vector<double> naive(const std::vector<float>& x, const std::vector<float>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t t = 0; t < x.size(); ++t)
        for (std::size_t i = 0; i < h.size() && i <= t; ++i)
            y[t] += static_cast<double>(h[i]) * x[t - i];
    return y;
}

struct Case {
    std::string name;
    std::size_t filter;
    std::size_t stream;
    std::size_t call; // values per call
};

class ConvolverMatchesNaive : public testing::TestWithParam<Case> {};

TEST_P(ConvolverMatchesNaive, TwoFiltersAtOnce) {
    const Case& c = GetParam();
    const std::vector<float> x = noise(c.stream, 1);
    // The second filter has another length, 33 for 64, so filters of unequal size share one
    // Convolver.
    const std::vector<std::vector<float>> h{noise(c.filter, 2), noise(c.filter / 2 + 1, 3)};
    Convolver conv(std::make_shared<Filters>(h));
    std::vector<float> out(2 * x.size());
    // The last call takes what is left: 1000 values in calls of 17 end with one of 14. Output
    // advances two per input value, as the two filters' results are interleaved.
    for (std::size_t at = 0; at < x.size(); at += c.call)
        conv.process(x.data() + at, 1, std::min(c.call, x.size() - at), out.data() + 2 * at, 2);
    for (std::size_t k = 0; k < 2; ++k) {
        const std::vector<double> want = naive(x, h[k]);
        // Rounding grows with the square root of the terms summed.
        const double tolerance = 1e-5 * std::sqrt(static_cast<double>(h[k].size())) + 1e-6;
        for (std::size_t t = 0; t < x.size(); ++t)
            ASSERT_NEAR(out[2 * t + k], want[t], tolerance) << "filter " << k << " at " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ConvolverMatchesNaive,
    testing::Values(Case{"tap", 1, 300, 300}, Case{"below_a_partition", 63, 1000, 1000},
                    Case{"one_partition", 64, 1000, 17}, Case{"just_past", 65, 777, 1},
                    Case{"hrir", 512, 5000, 4096}, Case{"many_partitions", 17000, 20000, 8192},
                    Case{"odd_calls", 9000, 20000, 1234}),
    [](const testing::TestParamInfo<Case>& i) { return i.param.name; });

TEST(Convolver, InPlaceOnEveryChannelAlike) {
    const std::vector<float> h = noise(700, 4);
    auto filters = std::make_shared<Filters>(std::vector<std::vector<float>>{h});
    const std::vector<float> left = noise(3000, 5), right = noise(3000, 6);
    std::vector<float> both(6000);
    for (std::size_t i = 0; i < 3000; ++i) {
        both[2 * i] = left[i];
        both[2 * i + 1] = right[i];
    }
    // Each channel needs its own Convolver because the past of one stream must not leak into the
    // other; the filters can be shared. Input and output are the same memory with stride 2, so a
    // value overwritten before it was read would show here.
    for (std::size_t c = 0; c < 2; ++c) {
        Convolver conv(filters);
        conv.process(both.data() + c, 2, 3000, both.data() + c, 2);
    }
    const std::vector<double> l = naive(left, h), r = naive(right, h);
    for (std::size_t t = 0; t < 3000; ++t) {
        ASSERT_NEAR(both[2 * t], l[t], 1e-4);
        ASSERT_NEAR(both[2 * t + 1], r[t], 1e-4);
    }
}

TEST(Convolver, TheSameStreamCutAlikeGivesTheSameBytesAfterReset) {
    const std::vector<float> x = noise(10000, 7);
    Convolver conv(std::make_shared<Filters>(std::vector<std::vector<float>>{noise(1500, 8)}));
    std::vector<float> first(x.size()), second(x.size());
    // Both passes use one call of the same size, as equality here is exact and not within a
    // tolerance.
    conv.process(x.data(), 1, x.size(), first.data(), 1);
    conv.reset();
    conv.process(x.data(), 1, x.size(), second.data(), 1);
    EXPECT_EQ(first, second);
}

} // namespace
