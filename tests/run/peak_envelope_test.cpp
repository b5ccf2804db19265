// The peak of a mixture at any gain of its babble, from one pass over its
// parts, against the peak of every mixture made value by value.

#include "run/PeakEnvelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace gorblet::run;

namespace {

using gorblet::run::PeakEnvelope;

double brute_peak(const std::vector<float>& t, const std::vector<float>& b, double g) {
    double top = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
        top = std::max(top, std::abs(t[i] + g * b[i]));
    return top;
}

TEST(PeakEnvelope, GivesThePeakOfTheMixtureAtEveryGain) {
    std::mt19937 random(7);
    std::normal_distribution<float> speech(0, 3000);
    for (const double spread : {0.0, 1.0, 5.0}) {
        SCOPED_TRACE(spread);
        // Blocks of pairs, loud ones now and then, taken in block by block
        // into envelopes that are then added up.
        std::vector<float> t;
        std::vector<float> b;
        PeakEnvelope whole;
        for (int block = 0; block < 6; ++block) {
            std::vector<float> bt(4096);
            std::vector<float> bb(4096);
            // Noise, and a tone and its quarter turn, whose pairs trace an ellipse with a
            // different highest point at every gain.
            for (std::size_t i = 0; i < bt.size(); ++i) {
                const double k = static_cast<double>(block * 4096 + static_cast<int>(i));
                bt[i] = block % 2 == 0 ? speech(random) * (block == 2 ? 0.0f : 1.0f)
                                       : static_cast<float>(9000 * std::sin(k * 0.0131));
                bb[i] = block % 2 == 0 ? static_cast<float>(spread) * speech(random) + 0.3f * bt[i]
                                       : static_cast<float>(spread * 4000 * std::cos(k * 0.0131));
            }
            PeakEnvelope part;
            part.add(bt.data(), bb.data(), bt.size());
            whole.add(part);
            t.insert(t.end(), bt.begin(), bt.end());
            b.insert(b.end(), bb.begin(), bb.end());
        }
        for (const double g : {0.0, 0.01, 0.3, 0.77, 1.0, 1.4, 3.16, 10.0, 1000.0})
            EXPECT_NEAR(whole.peak(g), brute_peak(t, b, g), 1e-6 * brute_peak(t, b, g) + 1e-3)
                << "at a gain of " << g;
    }
    EXPECT_EQ(PeakEnvelope().peak(1), 0);
}

} // namespace
