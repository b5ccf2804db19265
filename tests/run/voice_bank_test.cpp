// A material's voice bank: each input in each voice is the input shifted as
// one stream, as long as the input, held at the input's resolution (a
// 16-bit input's voices rounded once to 16 bits), and the same values
// whether it is kept in memory or in scratch files and however many threads
// shift it.

#include "run/VoiceBank.h"

#include "scramble/PitchShift.h"
#include "support/files.h"
#include "support/voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace gorblet::run;

namespace {

namespace ts = testsupport;

// Builds a voice bank from two synthetic stereo vowels and checks each voice against a reference
// shifted here, on the test's own thread, in one pass. The vowels sit in in-memory sources, which
// both the bank and the reference read, so the two start from the same values, already rounded in
// the 16-bit cases. Since every case is held to that single-stream reference, agreement across
// thread counts and storage kinds follows without comparing the cases with one another.
constexpr int rate = 44100;

/// Stereo frames in memory on the 16-bit scale, in float or rounded to 16
/// bits.
class HeldFrames : public FrameSource {
public:
    HeldFrames(std::vector<float> v, bool float_values)
        : values(std::move(v)), in_float(float_values) {
        // Rounding here rather than on reading makes read, read_float and all give the same values
        // for a 16-bit source.
        if (!in_float)
            for (float& x : values)
                x = round16(x);
    }
    std::int64_t frames() const override { return static_cast<std::int64_t>(values.size() / 2); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        // A float source must be read through read_float; on failure the assertion returns at once
        // and leaves out unwritten.
        ASSERT_FALSE(in_float) << "read in 16 bits";
        // Positions count frames and the values are interleaved, so frame first starts at value 2
        // * first. The cast loses nothing, as the constructor has already rounded.
        for (std::size_t i = 0; i < 2 * count; ++i)
            out[i] = static_cast<std::int16_t>(values[2 * static_cast<std::size_t>(first) + i]);
    }
    bool holds_float() const override { return in_float; }
    void read_float(std::int64_t first, std::size_t count, float* out) override {
        std::copy_n(values.data() + 2 * first, 2 * count, out);
    }
    const std::vector<float>& all() const { return values; }

private:
    std::vector<float> values;
    bool in_float;
};

std::vector<float> stereo_vowel(double f0_hz, std::size_t frames) {
    std::vector<float> out;
    // The sides differ in level, so swapped or merged channels would not match the reference.
    for (const float v : ts::vowel(f0_hz, {700, 1800}, rate, frames, 3000)) {
        out.push_back(20000 * v);
        out.push_back(15000 * v);
    }
    return out;
}

// Reads through read_float for either resolution, so one comparison serves both.
std::vector<float> all_of(FrameSource& voice) {
    std::vector<float> values(2 * static_cast<std::size_t>(voice.frames()));
    voice.read_float(0, static_cast<std::size_t>(voice.frames()), values.data());
    return values;
}

struct BankCase {
    std::string name;
    int threads;
    bool in_memory;
    bool in_float;
};

class VoiceBankCases : public ::testing::TestWithParam<BankCase> {};

TEST_P(VoiceBankCases, EachVoiceIsTheWholeInputShifted) {
    if (!pitch_shift_available())
        GTEST_SKIP() << "this build has no Rubber Band";
    const BankCase& c = GetParam();
    ts::ScratchFolder dir;
    const std::vector<std::vector<float>> inputs = {stereo_vowel(140, 70000),
                                                    stereo_vowel(200, 1500)};
    // The bank is given bare pointers: held owns the sources, is declared before the bank and so
    // outlives it, and unique_ptr keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<HeldFrames>> held;
    std::vector<FrameSource*> sources;
    for (const auto& values : inputs) {
        held.push_back(std::make_unique<HeldFrames>(values, c.in_float));
        sources.push_back(held.back().get());
    }
    const VoiceRange range{3, 10};
    // The memory allowance picks the storage under test: 1u << 30 bytes to hold the voices in
    // memory, 0 to send them to scratch files.
    const auto bank = make_voice_bank(sources, {.voices = 3,
                                                .range = range,
                                                .rate_hz = rate,
                                                .scratch_folder = dir.path().string(),
                                                .memory_bytes = c.in_memory ? 1u << 30 : 0,
                                                .threads = c.threads});
    ASSERT_EQ(bank.size(), 2u);
    const std::vector<Voice> voices = bank_voices(3, range);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_EQ(bank[i].size(), 3u);
        for (std::size_t v = 0; v < 3; ++v) {
            SCOPED_TRACE("input " + std::to_string(i) + ", voice " + std::to_string(v));
            PitchShift shift(rate, 2, voices[v].semitones, voices[v].formant_percent);
            const std::vector<float>& input = held[i]->all();
            const std::size_t frames = input.size() / 2;
            std::vector<float> want(input.size());
            // process returns how many frames it wrote, so want is cut to those before flush adds
            // the rest of the stream.
            want.resize(shift.process(input.data(), frames, want.data()) * 2);
            shift.flush(want);
            // Rounded only after the flush, so the whole stream is rounded once.
            if (!c.in_float)
                for (float& x : want)
                    x = round16(x);
            FrameSource& voice = *bank[i][v];
            EXPECT_EQ(voice.holds_float(), c.in_float);
            // Held in memory, a voice is read in place as its input would be.
            if (c.in_memory) {
                EXPECT_TRUE(c.in_float ? voice.held_float(0) != nullptr : voice.held(0) != nullptr);
            }
            EXPECT_EQ(voice.frames(), static_cast<std::int64_t>(frames));
            // Exact equality, with no tolerance.
            EXPECT_TRUE(all_of(voice) == want);
            // A stretch read by position is the same stretch.
            std::vector<float> part(2 * 100);
            // Frames 700 to 799 are values 1400 to 1599, which fit even the shorter input's 1500
            // frames.
            voice.read_float(700, 100, part.data());
            EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + 1400));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bank, VoiceBankCases,
    ::testing::Values(BankCase{"one_thread_in_memory", 1, true, true},
                      BankCase{"four_threads_in_memory", 4, true, true},
                      BankCase{"three_threads_in_scratch_files", 3, false, true},
                      BankCase{"sixteen_bits_in_memory", 4, true, false},
                      BankCase{"sixteen_bits_in_scratch_files", 3, false, false}),
    [](const ::testing::TestParamInfo<BankCase>& p) { return p.param.name; });

} // namespace
