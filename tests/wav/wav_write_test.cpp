// The headers the program writes, read back by its own reader: every rate,
// channel count (up to 64) and sample type of the command line, and RF64
// beyond what 32-bit sizes hold.

#include "wav/AudioInput.h"
#include "wav/WavHeader.h"

#include "support/files.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace gorblet::wav;

namespace {

using namespace testsupport;

TEST(WavHeader, SixteenBitStereoAt44100IsTheCanonical44Bytes) {
    for (const std::uint64_t frames : {0ull, 1ull, 44100ull, 536870911ull})
        EXPECT_EQ(wav_header(OutputFormat{}, frames),
                  canonical_header(static_cast<std::uint32_t>(4 * frames)));
}

struct Layout {
    const char* name;
    OutputFormat format;
    const char* first_tag;
    std::uint16_t format_tag;
};

TEST(WavHeader, EveryLayoutReadsBackWithItsRateChannelsAndLength) {
    const Layout layouts[] = {
        {"16-bit mono at 16 kHz", {16000, 1, SampleType::pcm16}, "RIFF", 1},
        {"24-bit stereo at 48 kHz", {48000, 2, SampleType::pcm24}, "RIFF", 0xFFFE},
        {"24-bit mono, odd data", {8000, 1, SampleType::pcm24}, "RIFF", 0xFFFE},
        {"float stereo at 96 kHz", {96000, 2, SampleType::float32}, "RIFF", 3},
        // Beyond two channels PCM is extensible; float keeps its plain tag.
        {"16-bit, 3 channels", {44100, 3, SampleType::pcm16}, "RIFF", 0xFFFE},
        {"16-bit, 6 channels", {48000, 6, SampleType::pcm16}, "RIFF", 0xFFFE},
        {"24-bit, 3 channels, odd data", {44100, 3, SampleType::pcm24}, "RIFF", 0xFFFE},
        {"24-bit, 8 channels", {44100, 8, SampleType::pcm24}, "RIFF", 0xFFFE},
        {"float, 8 channels", {44100, 8, SampleType::float32}, "RIFF", 3},
        {"16-bit, 64 channels", {44100, 64, SampleType::pcm16}, "RIFF", 0xFFFE},
        {"24-bit, 64 channels", {44100, 64, SampleType::pcm24}, "RIFF", 0xFFFE},
        {"float, 64 channels", {44100, 64, SampleType::float32}, "RIFF", 3},
    };
    ScratchFolder dir;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::uint64_t frames = 1001;
        Bytes file = wav_header(l.format, frames);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), l.first_tag);
        EXPECT_EQ(wav_header_fields(l.format, frames).audioFormat, l.format_tag);
        file.resize(file.size() + frames * l.format.bytes_per_frame() +
                    (frames * l.format.bytes_per_frame()) % 2);
        write_bytes(dir.path() / "out.wav", file);
        // Read at its own rate, so no resampling is involved.
        const auto input = AudioInput::open(dir / "out.wav", l.format.rate_hz, 1u << 30);
        EXPECT_EQ(input->file_rate_hz(), l.format.rate_hz);
        EXPECT_EQ(input->file_frames(), frames);
        EXPECT_TRUE(input->warnings().empty()) << input->warnings().front();
    }
}

// 4 GiB of data and more: the sizes go into the ds64 chunk and the 32-bit
// fields say -1. A sparse file stands for the audio.
TEST(WavHeader, DataBeyond4GiBIsWrittenAsRF64) {
    const OutputFormat format{192000, 2, SampleType::float32};
    const std::uint64_t frames = 600'000'000; // 4.8 GB
    const Bytes header = wav_header(format, frames);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "RF64");
    EXPECT_EQ(std::string(header.begin() + 12, header.begin() + 16), "ds64");
    ScratchFolder dir;
    write_bytes(dir.path() / "big.wav", header);
    std::filesystem::resize_file(dir.path() / "big.wav", header.size() + frames * 8);
    const auto input = AudioInput::open(dir / "big.wav", 192000, 1ull << 34);
    EXPECT_EQ(input->file_frames(), frames);
    EXPECT_TRUE(input->warnings().empty()) << input->warnings().front();

    // Just under 4 GiB stays plain RIFF.
    const Bytes fits = wav_header(format, (0xFFFFFFFFull - 100) / 8);
    EXPECT_EQ(std::string(fits.begin(), fits.begin() + 4), "RIFF");
}

// A stream without end: plain RIFF whose sizes are all the placeholder, which
// the reader takes for audio that runs to the end of what is there.
TEST(WavHeader, AStreamWithoutEndHasThePlaceholderForEverySize) {
    const OutputFormat formats[] = {{44100, 2, SampleType::pcm16},
                                    {48000, 2, SampleType::pcm24},
                                    {16000, 1, SampleType::float32}};
    ScratchFolder dir;
    for (const OutputFormat& format : formats) {
        SCOPED_TRACE(format.bytes_per_frame() * 8 / format.channels);
        Bytes file = wav_stream_header(format);
        const auto u32 = [&file](std::size_t at) {
            return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
                   std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
        };
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
        EXPECT_EQ(u32(4), 0xFFFFFFFFu);
        EXPECT_EQ(u32(file.size() - 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::string(file.end() - 8, file.end() - 4), "data");
        // Its fmt chunk is that of a finite file of the format.
        const Bytes finite = wav_header(format, 0);
        EXPECT_EQ(file.size(), finite.size());
        EXPECT_EQ(Bytes(file.begin() + 8, file.begin() + 36),
                  Bytes(finite.begin() + 8, finite.begin() + 36));
        const std::uint64_t frames = 777;
        file.resize(file.size() + frames * format.bytes_per_frame());
        write_bytes(dir.path() / "stream.wav", file);
        const auto input = AudioInput::open(dir / "stream.wav", format.rate_hz, 1u << 30);
        EXPECT_EQ(input->file_frames(), frames);
        ASSERT_FALSE(input->warnings().empty());
        EXPECT_NE(input->warnings().front().find("placeholder (0xFFFFFFFF)"), std::string::npos);
    }
}

} // namespace
