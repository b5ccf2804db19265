// The active speech level against a plain reading of P.56 method B, whole
// signals at once, and on signals whose level and activity are known.

#include "run/ActiveLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using gorblet::run::ActiveLevel;
using gorblet::run::ActiveLevelMeter;

/// P.56 method B on a whole mono signal: the envelope first, then each
/// threshold's activity, then the threshold where the margin is crossed.
ActiveLevel reference(const std::vector<float>& x, double rate) {
    const double g = std::exp(-1 / (rate * 0.03));
    const auto hang = static_cast<std::size_t>(std::llround(rate * 0.2));
    std::vector<double> envelope(x.size());
    double p = 0;
    double q = 0;
    double squares = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        p = g * p + (1 - g) * std::abs(x[i]);
        q = g * q + (1 - g) * p;
        envelope[i] = q;
        squares += double{x[i]} * x[i];
    }
    std::vector<double> a_db;
    std::vector<double> c_db;
    for (int j = 0; j < 16; ++j) {
        const double c = std::pow(2.0, j);
        std::size_t active = 0;
        std::size_t since = 0; // frames below c since the last above
        bool seen = false;
        for (double e : envelope) {
            if (e >= c) {
                since = 0;
                seen = true;
            } else {
                ++since;
            }
            if (e >= c || (seen && since <= hang))
                ++active;
        }
        if (active == 0)
            break;
        a_db.push_back(10 * std::log10(squares / static_cast<double>(active)));
        c_db.push_back(20 * std::log10(c));
    }
    double level = a_db[0];
    for (std::size_t j = 0; j < a_db.size(); ++j) {
        const double d = a_db[j] - c_db[j];
        if (d <= 15.9) {
            if (j > 0) {
                const double d0 = a_db[j - 1] - c_db[j - 1];
                level = a_db[j - 1] + (d0 - 15.9) / (d0 - d) * (a_db[j] - a_db[j - 1]);
            }
            break;
        }
        level = a_db[j];
    }
    const double power = std::pow(10.0, level / 10);
    return {power, squares / power / static_cast<double>(x.size())};
}

/// Speech-like: bursts of noise at levels of their own between pauses.
std::vector<float> bursts(double rate, double seconds, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0, 1);
    std::uniform_real_distribution<double> length(0.05, 0.6);
    std::uniform_real_distribution<double> loud(300, 9000);
    std::vector<float> x;
    while (static_cast<double>(x.size()) < rate * seconds) {
        const double amplitude = loud(random);
        for (auto n = std::llround(length(random) * rate); n > 0; --n)
            x.push_back(static_cast<float>(amplitude) * noise(random));
        x.resize(x.size() + static_cast<std::size_t>(std::llround(length(random) * rate)), 0.0f);
    }
    return x;
}

TEST(ActiveLevel, MatchesAPlainReadingInBlocksOfAnySize) {
    for (const double rate : {8000.0, 16000.0, 44100.0}) {
        for (const std::size_t block : {1u, 7u, 4096u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, blocks of " + std::to_string(block));
            const std::vector<float> x = bursts(rate, 4, static_cast<std::uint32_t>(block));
            ActiveLevelMeter meter(rate, 1);
            for (std::size_t at = 0; at < x.size(); at += block)
                meter.add(x.data() + at, std::min(block, x.size() - at));
            const ActiveLevel got = meter.level();
            const ActiveLevel want = reference(x, rate);
            EXPECT_NEAR(10 * std::log10(got.power / want.power), 0, 1e-9);
            EXPECT_NEAR(got.activity, want.activity, 1e-9);
        }
    }
}

TEST(ActiveLevel, OfKnownSignals) {
    constexpr double rate = 16000;
    const auto tone = [](std::size_t i) {
        return static_cast<float>(10000 * std::sin(2 * std::numbers::pi * 500 * double(i) / rate));
    };
    // Always on: all of it active, at the tone's power.
    std::vector<float> on(static_cast<std::size_t>(4 * rate));
    for (std::size_t i = 0; i < on.size(); ++i)
        on[i] = tone(i);
    ActiveLevelMeter whole(rate, 1);
    whole.add(on.data(), on.size());
    EXPECT_NEAR(10 * std::log10(whole.level().power / 5e7), 0, 0.05);
    EXPECT_NEAR(whole.level().activity, 1, 0.01);

    // One second on, one off: active the second, its hangover of 0.2 s and
    // the envelope's fall to the threshold (some 0.08 s), so that the level
    // is the tone's over that share, not the mean over both.
    std::vector<float> half = on;
    for (std::size_t i = 0; i < half.size(); ++i)
        if ((i / static_cast<std::size_t>(rate)) % 2 == 1)
            half[i] = 0;
    ActiveLevelMeter part(rate, 1);
    part.add(half.data(), half.size());
    EXPECT_NEAR(part.level().activity, 0.64, 0.02);
    EXPECT_NEAR(10 * std::log10(part.level().power / 5e7), 10 * std::log10(0.5 / 0.64), 0.15);

    // The same in two channels: the level of a value, the activity of a
    // frame.
    std::vector<float> stereo;
    for (const float v : half)
        stereo.insert(stereo.end(), {v, v});
    ActiveLevelMeter two(rate, 2);
    two.add(stereo.data(), half.size());
    EXPECT_NEAR(two.level().power / part.level().power, 1, 1e-9);
    EXPECT_NEAR(two.level().activity, part.level().activity, 1e-9);

    ActiveLevelMeter silent(rate, 1);
    std::vector<float> zeros(1000, 0.0f);
    silent.add(zeros.data(), zeros.size());
    EXPECT_EQ(silent.level().power, 0);
}

} // namespace
