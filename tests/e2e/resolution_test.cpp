// Full resolution: inputs deeper than 16 bits and outputs of 24 or 32f bits
// go through without being cut to 16 bits, and a piece copied at unit gain
// holds the input's own values.

#include "cli_support.h"
#include "process.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace ts = testsupport;

std::uint32_t field(const ts::Bytes& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= std::uint32_t{b[at + static_cast<std::size_t>(i)]} << (8 * i);
    return v;
}

/// The interleaved values of a plain or extensible WAV file of 16 or
/// 24-bit PCM or 32-bit float, on the scale of full scale 1.
std::vector<double> values_of(const ts::Bytes& wav) {
    unsigned bits = 0;
    bool is_float = false;
    std::vector<double> out;
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id(wav.begin() + static_cast<std::ptrdiff_t>(at),
                             wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = field(wav, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            const std::uint32_t tag = field(wav, body, 2);
            bits = field(wav, body + 14, 2);
            is_float = (tag == 0xFFFE ? field(wav, body + 24, 2) : tag) == 3;
        } else if (id == "data") {
            const unsigned bytes = bits / 8;
            for (std::size_t p = body; p + bytes <= body + size; p += bytes) {
                const std::uint32_t v = field(wav, p, static_cast<int>(bytes));
                if (is_float) {
                    float f;
                    std::memcpy(&f, &v, 4);
                    out.push_back(f);
                } else {
                    // Sign-extended from the top bit of the container.
                    const auto s = static_cast<std::int32_t>(v << (32 - bits)) >> (32 - bits);
                    out.push_back(std::ldexp(s, 1 - static_cast<int>(bits)));
                }
            }
        }
        at = body + size + size % 2;
    }
    return out;
}

enum class Kind { pcm16, pcm24, float32 };

/// Speech 33 dB below the usual test speech, at `rate_hz`, in stereo.
ts::Bytes low_speech(Kind kind, int rate_hz) {
    const std::vector<std::int16_t> speech = ts::speech_like(8, 4, rate_hz);
    const double gain = std::pow(10.0, -33 / 20.0);
    ts::Bytes audio;
    for (const std::int16_t v : speech) {
        const double x = v * gain / 32768;
        ts::Bytes b;
        if (kind == Kind::float32) {
            const auto f = static_cast<float>(x);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            b = ts::le(u, 4);
        } else {
            const int bits = kind == Kind::pcm24 ? 24 : 16;
            const auto s = static_cast<std::int32_t>(std::lround(std::ldexp(x, bits - 1)));
            b = ts::le(static_cast<std::uint32_t>(s), bits / 8);
        }
        audio.insert(audio.end(), b.begin(), b.end());
    }
    const std::uint16_t tag = kind == Kind::float32 ? 3 : 1;
    const std::uint16_t bits = kind == Kind::pcm16 ? 16 : kind == Kind::pcm24 ? 24 : 32;
    return ts::fmt_and_data(ts::fmt_body(tag, 2, static_cast<std::uint32_t>(rate_hz), bits), audio);
}

struct DeepCase {
    const char* name;
    Kind input;
    int input_rate;
    const char* bits;
    /// How far a value copied at unit gain may lie from the input's, in
    /// steps of the output; below 0 when the rates differ and nothing is
    /// copied.
    double steps;
    /// Whether values off the 16-bit grid are to be found in the output.
    bool finer_than16_bits;
};

void PrintTo(const DeepCase& c, std::ostream* os) {
    *os << c.name;
}

class FullResolution : public ::testing::TestWithParam<DeepCase> {};

// One talker with hard joins copies each stretch of the edit list from its
// input at unit gain: at full resolution the copy is the input's values,
// rounded only to the output's own type.
TEST_P(FullResolution, CopiesTheInputsOwnValues) {
    const DeepCase& c = GetParam();
    ts::ScratchFolder dir;
    ts::write_bytes(dir.path() / "in.wav", low_speech(c.input, c.input_rate));
    expect_success(
        cli(dir.path(), {"-q", "--seed", "3", "-l", "5", "--fade", "0", "--threshold", "-60dB",
                         "--bits", c.bits, "--edit-list", "e.csv", "-o", "out.wav", "in.wav"}));
    const std::vector<double> in = values_of(ts::read_bytes(dir.path() / "in.wav"));
    const std::vector<double> out = values_of(ts::read_bytes(dir.path() / "out.wav"));
    ASSERT_GT(out.size(), 2u * 44100 * 4);

    std::size_t off_grid = 0;
    for (const double v : out)
        off_grid += std::ldexp(v, 15) != std::round(std::ldexp(v, 15)) ? 1u : 0u;
    if (c.finer_than16_bits)
        EXPECT_GT(off_grid, out.size() / 2);
    else
        EXPECT_EQ(off_grid, 0u);
    if (c.steps < 0)
        return;

    const int output_bits = std::string(c.bits) == "16" ? 16 : 24;
    const double tolerance = c.steps * std::ldexp(1.0, 1 - output_bits);
    const EditList list = read_edit_list(dir.path() / "e.csv");
    ASSERT_FALSE(list.rows.empty());
    std::size_t compared = 0;
    double worst = 0;
    for (const Row& row : list.rows) {
        ASSERT_EQ(row.gain_db, 0);
        for (long long i = 0; i < 2 * row.frames; ++i) {
            const auto o = static_cast<std::size_t>(2 * row.out_start + i);
            const auto s = static_cast<std::size_t>(2 * row.src_start + i);
            if (o >= out.size())
                break;
            worst = std::max(worst, std::abs(out[o] - in[s]));
            ++compared;
        }
    }
    EXPECT_EQ(compared, out.size());
    EXPECT_LE(worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Resolution, FullResolution,
    ::testing::Values(
        DeepCase{"24-bit input into 24 bits", Kind::pcm24, 44100, "24", 0, true},
        DeepCase{"24-bit input into 32f", Kind::pcm24, 44100, "32f", 0, true},
        DeepCase{"float input into 32f", Kind::float32, 44100, "32f", 0, true},
        DeepCase{"float input into 24 bits", Kind::float32, 44100, "24", 0.5, true},
        DeepCase{"24-bit input into 16 bits, rounded once", Kind::pcm24, 44100, "16", 0.5, false},
        DeepCase{"16-bit input into 24 bits, as it was", Kind::pcm16, 44100, "24", 0, false},
        DeepCase{"16-bit input resampled into 24 bits", Kind::pcm16, 48000, "24", -1, true}),
    ByName());

} // namespace
} // namespace e2e
