// Which engine the session runs on: its four samples where their peak fits
// in what the process may have, the streaming engine where it does not.

#include "app/session_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

using namespace gorblet::app;

namespace {

// Written as 64-bit values so that products such as 24 * GiB do not overflow an int.
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// Frames in one second at 44100 Hz; the targets below are counted in frames, not in seconds.
constexpr std::int64_t second = 44100;

TEST(SessionEngine, ThePeakIsTheFullestPhase) {
    struct Case {
        const char* name;
        std::uint64_t input_frames;
        std::uint64_t file_bytes;
        std::int64_t target;
        int intelligibility;
        std::uint64_t peak;
    };
    // The phases: file and input; input and material; material and
    // result; result and its bytes. A chunk is 1764 frames.
    const Case cases[] = {
        {"no output: the input and its material", 1000000, 4000044, 0, 8,
         8 * 1000000 + 8 * (1000000 + 1764)},
        {"a long output: the result and its bytes", 1000000, 4000044, 100 * second, 12,
         12 * (100 * 44100 + 12 * 1764)},
        {"a float input: its file and the whole input", 1000000, 8000058 + 100000000, 0, 8,
         108000058 + 8 * 1000000},
        {"the material and a result as long as the input", 4000000, 16000044, 4000000 - 8 * 1764, 8,
         8 * (4000000 + 1764) + 8 * 4000000},
        {"nine minutes into ten, as measured (362 MiB peak RSS)", 23578120, 94312524, 600 * second,
         8, 8 * (23578120 + 1764) + 8 * (600 * 44100 + 8 * 1764)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(samples_peak_bytes(c.input_frames, c.file_bytes, c.target, c.intelligibility),
                  c.peak);
    }
}

TEST(SessionEngine, SamplesWhereTheyFitStreamingWhereNot) {
    struct Case {
        const char* name;
        std::uint64_t input_frames;
        std::int64_t target;
        MemoryRoom room;
        bool samples;
    };
    const auto hours = [](double h) { return static_cast<std::uint64_t>(h * 3600 * second); };
    // The room lists free memory, the address-space limit and the data-size limit, and an empty
    // field sets no bound. An hour into an hour peaks at 2540287008 bytes, about 2.4 GiB, which
    // fits in 24 GiB but not in 2. A margin is kept as well: two minutes into five need about 152
    // MiB and are still refused under a data limit of 200 MiB.
    const Case cases[] = {
        {"an hour into an hour, 24 GB free", hours(1), 3600 * second, {24 * GiB, {}, {}}, true},
        {"no bound known at all", hours(10), 12173 * second, {}, true},
        {"an hour into an hour, 2 GB free", hours(1), 3600 * second, {2 * GiB, {}, {}}, false},
        {"four hours into 12000 s under 7 GiB of address space",
         hours(4),
         12000 * second,
         {24 * GiB, 7 * GiB, {}},
         false},
        {"nine hours on 24 GB", hours(9), 3600 * second, {24 * GiB, {}, {}}, false},
        {"two minutes into five under 112 MiB of address space",
         120 * second,
         300 * second,
         {8 * GiB, 112 * MiB, {}},
         false},
        {"two minutes into five without a limit",
         120 * second,
         300 * second,
         {8 * GiB, {}, {}},
         true},
        {"a data-size limit", 120 * second, 300 * second, {8 * GiB, {}, 200 * MiB}, false},
        {"a short run within its margin",
         10 * second,
         10 * second,
         {100 * MiB, 100 * MiB, {}},
         true},
        {"a short run on a machine with nothing left",
         10 * second,
         10 * second,
         {MiB, {}, {}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file's size is that of 16-bit stereo, 4 bytes a frame after a 44-byte WAV header.
        const std::uint64_t peak =
            samples_peak_bytes(c.input_frames, 4 * c.input_frames + 44, c.target, 8);
        EXPECT_EQ(samples_fit(peak, c.room), c.samples);
    }
}

} // namespace
