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

class MemoryFrames : public FrameSource {
public:
    explicit MemoryFrames(std::int64_t n) {
        for (std::int64_t i = 0; i < n; ++i) {
            values.push_back(static_cast<std::int16_t>(i % 30011 - 15000));
            values.push_back(static_cast<std::int16_t>(15000 - i % 29989));
        }
    }
    std::int64_t frames() const override { return static_cast<std::int64_t>(values.size() / 2); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        ASSERT_GE(first, 0);
        ASSERT_LE(first + static_cast<std::int64_t>(count), frames()) << "read past the input";
        std::copy_n(values.begin() + 2 * first, 2 * count, out);
    }

private:
    std::vector<std::int16_t> values;
};

} // namespace testsupport
