// Small real files written by sox and ffmpeg (scripts/make-test-wavs.sh),
// one per variant the reader accepts, each a 50 ms tone of 1000 Hz left and
// 1500 Hz right (mono: 1000 Hz).

#include "wav/WavFileForIO.h"

#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

namespace {

struct RealFile {
    const char* name;
    bool mono;
    bool resampled; // no byte reference: checked by frequency and length
};

constexpr RealFile realFiles[] = {
    {"sox_s16", false, false},
    {"ffmpeg_s16_list", false, false},
    {"sox_s24_extensible", false, false},
    {"sox_s32_extensible", false, false},
    {"sox_f32_fact", false, false},
    {"ffmpeg_f32_extensible", false, false},
    {"ffmpeg_f64_extensible", false, false},
    {"sox_u8", false, false},
    {"sox_alaw", false, false},
    {"sox_mulaw", false, false},
    {"sox_mono", true, false},
    {"sox_6ch", false, false},
    {"ffmpeg_rf64", false, false},
    {"sox_rifx", false, false},
    {"sox_48k", false, true},
    {"sox_22k_mono", true, true},
    {"sox_8k_mulaw", true, true},
};

constexpr int toneFrames = 2205; // 50 ms

std::filesystem::path dataFile(const std::string& name) {
    return source_dir() / "tests" / "wav" / "data" / name;
}

sample decode(const RealFile& file) {
    WavFileForIO wav(dataFile(std::string(file.name) + ".wav").string());
    EXPECT_THAT(wav.warnings(), IsEmpty());
    sample s;
    wav.export_sample(s);
    return s;
}

/// Power of one frequency in a channel (Goertzel).
double power(std::span<const std::int32_t> values, double hz) {
    const double w = 2 * std::numbers::pi * hz / 44100;
    double s1 = 0, s2 = 0;
    for (const auto v : values) {
        const double s0 = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(RealWavFiles, DecodeLikeSoxWithinOneStep) {
    for (const auto& file : realFiles) {
        if (file.resampled)
            continue;
        SCOPED_TRACE(file.name);
        const sample s = decode(file);
        const Bytes reference = read_bytes(dataFile(std::string(file.name) + ".s16"));
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(s.getLength()) * 4);
        int worst = 0;
        for (int i = 0; i < s.getLength(); ++i) {
            const auto at = static_cast<std::size_t>(i) * 4;
            const int left = static_cast<std::int16_t>(reference[at] | reference[at + 1] << 8);
            const int right = static_cast<std::int16_t>(reference[at + 2] | reference[at + 3] << 8);
            worst =
                std::max({worst, std::abs(s.getLeft(i) - left), std::abs(s.getRight(i) - right)});
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(RealWavFiles, KeepTheToneOfEachChannelAndTheLength) {
    for (const auto& file : realFiles) {
        SCOPED_TRACE(file.name);
#ifndef GORBLET_HAVE_SOXR
        if (file.resampled) {
            const std::string path = dataFile(std::string(file.name) + ".wav").string();
            EXPECT_THAT(
                [&] { WavFileForIO wav(path); },
                ThrowsMessage<WavError>(HasSubstr("this build of gorblet cannot resample")));
            continue;
        }
#endif
        const sample s = decode(file);
        EXPECT_NEAR(s.getLength(), toneFrames, file.resampled ? 2 : 0);
        const double rightHz = file.mono ? 1000 : 1500;
        const double otherHz = file.mono ? 1500 : 1000;
        EXPECT_GT(power(s.leftValues(), 1000), 100 * power(s.leftValues(), 1500));
        EXPECT_GT(power(s.rightValues(), rightHz), 100 * power(s.rightValues(), otherHz));
    }
}

} // namespace
