// Material held in memory: the talkers mix the same values whether their
// inputs are held or read by position, and only what fits the budget is
// held.

#include "run/Material.h"
#include "run/Mix.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace gorblet::run;
using namespace testsupport;

constexpr std::int64_t input_frames = 40000;

struct Layout {
    std::uint16_t channels;
    std::uint16_t bits;
    Resolution resolution;
};

/// A WAV file of `layout` at 44.1 kHz: speech, of its left channel alone
/// for one channel, as deep as the layout.
Bytes file_of(const Layout& layout, std::uint32_t seed) {
    const std::vector<std::int16_t> speech =
        speech_like(static_cast<double>(input_frames) / 44100, seed);
    Bytes data;
    for (std::size_t i = 0; i < speech.size(); i += std::size_t{2} / layout.channels) {
        const Bytes one = layout.bits == 16
                              ? le(static_cast<std::uint16_t>(speech[i]), 2)
                              : le(static_cast<std::uint32_t>(speech[i] * 256 + 77), 3);
        data.insert(data.end(), one.begin(), one.end());
    }
    return fmt_and_data(fmt_body(1, layout.channels, 44100, layout.bits), data);
}

/// Three talkers over both inputs, pieces with crossfades from all over
/// them, rendered in windows that cut through pieces as blocks do.
std::vector<float> mixed(const Material& material) {
    std::vector<Talker> talkers(3);
    for (std::size_t k = 0; k < talkers.size(); ++k) {
        talkers[k].input = k % 2;
        for (std::int64_t p = 0; p < 12; ++p)
            talkers[k].plan.pieces.push_back(
                {(p * 7919 + static_cast<std::int64_t>(k) * 3001) % (input_frames - 3000),
                 300 + (p * 131) % 2500});
        for (const Piece& p : talkers[k].plan.pieces)
            talkers[k].plan.frames += p.frames;
        talkers[k].channels = {0.5f, 0.25f, 0.125f, 0.75f};
    }
    const std::int64_t length = 15000;
    Mix mix(talkers, material, 64, length, 0);
    std::vector<float> out(2 * static_cast<std::size_t>(length));
    for (std::int64_t from = 0; from < length; from += 777)
        mix.render(from, static_cast<std::size_t>(std::min<std::int64_t>(777, length - from)),
                   out.data() + 2 * from);
    return out;
}

class HeldMaterial : public testing::TestWithParam<Layout> {};

TEST_P(HeldMaterial, MixesAsReadByPositionAndHoldsWhatFitsItsBudget) {
    const Layout& layout = GetParam();
    ScratchFolder dir;
    const std::vector<std::string> paths = {dir / "a.wav", dir / "b.wav"};
    write_bytes(paths[0], file_of(layout, 1));
    write_bytes(paths[1], file_of(layout, 2));
    Observer quiet;
    const auto material_held_to = [&](std::uint64_t bytes) {
        return std::make_unique<Material>(paths,
                                          MaterialOptions{.silence_threshold = 0,
                                                          .scratch_folder = dir.path().string(),
                                                          .resolution = layout.resolution,
                                                          .hold_bytes = bytes},
                                          quiet);
    };
    const auto held_at = [](const Material& m, std::size_t i) {
        return m.frames(i).holds_float() ? m.frames(i).held_float(0) != nullptr
                                         : m.frames(i).held(0) != nullptr;
    };
    // As the material holds a frame.
    const std::uint64_t frame_bytes = layout.resolution == Resolution::full ? 8 : 4;
    const std::uint64_t one_input = static_cast<std::uint64_t>(input_frames) * frame_bytes;

    const auto by_position = material_held_to(0);
    const auto first_only = material_held_to(2 * one_input - 1);
    const auto both = material_held_to(2 * one_input);
    EXPECT_FALSE(held_at(*by_position, 0));
    EXPECT_FALSE(held_at(*by_position, 1));
    EXPECT_TRUE(held_at(*first_only, 0));
    EXPECT_FALSE(held_at(*first_only, 1));
    EXPECT_TRUE(held_at(*both, 0));
    EXPECT_TRUE(held_at(*both, 1));

    const std::vector<float> expected = mixed(*by_position);
    EXPECT_EQ(mixed(*first_only), expected);
    EXPECT_EQ(mixed(*both), expected);
}

// Read from the file as it lies; decoded to a scratch file when read by
// position; kept in float.
INSTANTIATE_TEST_SUITE_P(Inputs, HeldMaterial,
                         testing::Values(Layout{2, 16, Resolution::sixteen_bits},
                                         Layout{1, 16, Resolution::sixteen_bits},
                                         Layout{2, 24, Resolution::full}),
                         [](const testing::TestParamInfo<Layout>& param) {
                             return std::to_string(param.param.channels) + "_channels_" +
                                    std::to_string(param.param.bits) + "_bits";
                         });

} // namespace
