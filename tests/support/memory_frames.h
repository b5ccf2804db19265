#pragma once

// An input held in memory for the renderers' tests, whose every value names
// its frame and channel, so that a value read from the wrong place shows.

#include "scramble/Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace gorblet::scramble;

namespace testsupport {

/// How a MemoryFrames gives its frames: read, or held for reading in
/// place, with or without the means of its two channels; in 16 bits or in
/// float (its values plus a fraction, as a resampled input has them).
struct Holding {
    bool in_place = false;
    bool means = false;
    bool in_float = false;
};

class MemoryFrames : public FrameSource {
public:
    explicit MemoryFrames(std::int64_t n, Holding how = {}) : holding(how) {
        for (std::int64_t i = 0; i < n; ++i) {
            values.push_back(static_cast<std::int16_t>(i % 30011 - 15000));
            values.push_back(static_cast<std::int16_t>(15000 - i % 29989));
        }
        if (holding.in_float)
            for (std::size_t i = 0; i < values.size(); ++i)
                as_float.push_back(static_cast<float>(values[i]) + static_cast<float>(i % 7) / 8);
        for (std::size_t i = 0; holding.means && i < values.size(); i += 2)
            means.push_back(holding.in_float ? 0.5f * (as_float[i] + as_float[i + 1])
                                             : 0.5f * (static_cast<float>(values[i]) +
                                                       static_cast<float>(values[i + 1])));
    }
    std::int64_t frames() const override { return static_cast<std::int64_t>(values.size() / 2); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        ASSERT_FALSE(holding.in_float);
        check(first, count);
        std::copy_n(values.begin() + 2 * first, 2 * count, out);
    }
    bool holds_float() const override { return holding.in_float; }
    void read_float(std::int64_t first, std::size_t count, float* out) override {
        ASSERT_TRUE(holding.in_float);
        check(first, count);
        std::copy_n(as_float.begin() + 2 * first, 2 * count, out);
    }
    const std::int16_t* held(std::int64_t first) const override {
        return holding.in_place && !holding.in_float ? values.data() + 2 * first : nullptr;
    }
    const float* held_float(std::int64_t first) const override {
        return holding.in_place && holding.in_float ? as_float.data() + 2 * first : nullptr;
    }
    const float* held_mean(std::int64_t first) const override {
        return holding.means ? means.data() + first : nullptr;
    }

private:
    void check(std::int64_t first, std::size_t count) const {
        ASSERT_GE(first, 0);
        ASSERT_LE(first + static_cast<std::int64_t>(count), frames()) << "read past the input";
    }

    Holding holding;
    std::vector<std::int16_t> values;
    std::vector<float> as_float;
    std::vector<float> means;
};

} // namespace testsupport
