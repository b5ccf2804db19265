// Outputs of every channel count a rig of loudspeakers may have, through the
// sinks the streaming engine writes to: each channel's values where they
// belong when the program's own reader, sox and ffprobe read the file back,
// none of them with a word of complaint.

#include "run/Output.h"
#include "wav/AudioInput.h"
#include "wav/WavError.h"

#include "support/files.h"
#include "support/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace gorblet::run;
using namespace gorblet::wav;

namespace {

using namespace testsupport;
using gorblet::run::open_sink;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Three channels of 24 bits make 909 bytes of data here; the 16-bit and float cases come out even
// whatever the frame count.
constexpr std::size_t frames = 101; // odd, so that odd data gets its pad byte

/// Frame i of channel c: a value of its own in every channel and frame, on
/// the 16-bit scale, whole so that every type stores it exactly.
float value_at(std::size_t i, std::size_t c) {
    // The sign alternates because the magnitudes of neighbouring channels meet: frame 100 of
    // channel 0 is 200 and frame 0 of channel 1 is -200. With 64 channels the largest magnitude is
    // 6500, well within 16 bits.
    return static_cast<float>((c % 2 == 0 ? 1 : -1) * static_cast<int>(100 * (c + 1) + i));
}

std::vector<float> interleaved(std::uint16_t channels) {
    std::vector<float> values;
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c)
            values.push_back(value_at(i, c));
    return values;
}

/// The values as a file of `type` stores them, little-endian.
std::string stored(const std::vector<float>& values, SampleType type) {
    std::string bytes;
    for (const float v : values) {
        std::uint32_t word = 0;
        int count = 4;
        if (type == SampleType::float32) {
            // Dividing by a power of two is exact, so the float bytes can be compared bit for bit.
            const float f = v / 32768.0f;
            std::memcpy(&word, &f, 4);
        } else {
            count = type == SampleType::pcm16 ? 2 : 3;
            // A 24-bit value is the 16-bit one times 256. For -200 that is -51200, whose low three
            // bytes, lowest first, are 00 38 FF. Going through an unsigned word keeps the two's
            // complement bits, and shifting them out gives the same order on any host.
            word = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) *
                                              (type == SampleType::pcm16 ? 1 : 256));
        }
        for (int b = 0; b < count; ++b)
            bytes.push_back(static_cast<char>(word >> (8 * b)));
    }
    return bytes;
}

// `name` serves as the label of the case and as the file name, whose extension is all that tells
// open_sink which container to write.
struct Case {
    const char* name;
    OutputFormat format;
    const char* encoding; // as soxi names it
    const char* codec;    // as ffprobe names it
};

const Case cases[] = {
    {"16-bit, 3 channels.wav",
     {44100, 3, SampleType::pcm16},
     "16-bit Signed Integer PCM",
     "pcm_s16le"},
    {"24-bit, 3 channels.wav",
     {48000, 3, SampleType::pcm24},
     "24-bit Signed Integer PCM",
     "pcm_s24le"},
    {"float, 3 channels.wav",
     {44100, 3, SampleType::float32},
     "32-bit Floating Point PCM",
     "pcm_f32le"},
    {"16-bit, 6 channels.wav",
     {44100, 6, SampleType::pcm16},
     "16-bit Signed Integer PCM",
     "pcm_s16le"},
    {"24-bit, 6 channels.wav",
     {44100, 6, SampleType::pcm24},
     "24-bit Signed Integer PCM",
     "pcm_s24le"},
    {"16-bit, 8 channels.wav",
     {16000, 8, SampleType::pcm16},
     "16-bit Signed Integer PCM",
     "pcm_s16le"},
    {"float, 8 channels.wav",
     {96000, 8, SampleType::float32},
     "32-bit Floating Point PCM",
     "pcm_f32le"},
    {"16-bit, 64 channels.wav",
     {44100, 64, SampleType::pcm16},
     "16-bit Signed Integer PCM",
     "pcm_s16le"},
    {"24-bit, 64 channels.wav",
     {44100, 64, SampleType::pcm24},
     "24-bit Signed Integer PCM",
     "pcm_s24le"},
    {"float, 64 channels.wav",
     {44100, 64, SampleType::float32},
     "32-bit Floating Point PCM",
     "pcm_f32le"},
#ifdef GORBLET_HAVE_SNDFILE
    {"16-bit, 3 channels.flac", {44100, 3, SampleType::pcm16}, "16-bit FLAC", "flac"},
    {"24-bit, 6 channels.flac", {48000, 6, SampleType::pcm24}, "24-bit FLAC", "flac"},
    {"16-bit, 8 channels.flac", {44100, 8, SampleType::pcm16}, "16-bit FLAC", "flac"},
    {"16-bit, 3 channels.aiff",
     {44100, 3, SampleType::pcm16},
     "16-bit Signed Integer PCM",
     "pcm_s16be"},
    {"24-bit stereo.aif", {48000, 2, SampleType::pcm24}, "24-bit Signed Integer PCM", "pcm_s24be"},
    {"float, 5 channels.aiff",
     {44100, 5, SampleType::float32},
     "32-bit Floating Point PCM",
     "pcm_f32be"},
#endif
};

TEST(Outputs, EveryChannelCountReadsBackWithEachChannelInItsPlace) {
    // Without the tools only the checks by sox and ffprobe are skipped; the program's own reader
    // is still tested on every case.
    const bool tools = have_tools("sox soxi ffprobe");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        const std::string path = dir / c.name;
        const std::vector<float> values = interleaved(c.format.channels);
        {
            // The inner block destroys the sink after its commit and before any reader opens the
            // path. The frame count given here has to equal what the two writes add up to.
            const auto sink = open_sink(path, c.format, frames, false);
            // Two blocks, the second of one frame, as a stream ends.
            sink->write(values.data(), frames - 1);
            // `write` counts frames while the pointer moves by values, hence the offset times the
            // channels.
            sink->write(values.data() + (frames - 1) * c.format.channels, 1);
            sink->commit();
        }

        // The program's own reader keeps the first two channels.
        const auto input = AudioInput::open(path, c.format.rate_hz, 1u << 20);
        EXPECT_EQ(input->file_frames(), frames);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(input->warnings().empty()) << input->warnings().front();
        std::vector<std::int16_t> kept;
        input->stream(
            [&](std::span<const std::int16_t> b) { kept.insert(kept.end(), b.begin(), b.end()); },
            dir.path().string());
        // Two values a frame are expected whatever the file's channel count, so a 64-channel file
        // gives 202 values like a stereo one. A wrong size must stop the test before the loop
        // indexes past the end.
        ASSERT_EQ(kept.size(), 2 * frames);
        // Steps of 25 reach frames 0, 25, 50, 75 and 100, the last being the one written in a
        // block of its own.
        for (std::size_t i = 0; i < frames; i += 25) {
            EXPECT_EQ(kept[2 * i], value_at(i, 0)) << "frame " << i;
            EXPECT_EQ(kept[2 * i + 1], value_at(i, 1)) << "frame " << i;
        }

        if (!tools)
            continue;
        const auto fields = soxi(path);
        // A field soxi doesn't print is compared as an empty string, which fails this check alone;
        // at() by itself would throw and end the whole test.
        EXPECT_EQ(fields.count("Channels") ? fields.at("Channels") : "",
                  std::to_string(c.format.channels));
        EXPECT_EQ(fields.count("Sample Encoding") ? fields.at("Sample Encoding") : "", c.encoding);
        // The expected bytes are little-endian for AIFF too, so raw_values has to return the
        // samples in that order whatever the file's own. EXPECT_TRUE keeps a mismatch from
        // printing up to 25856 bytes of binary.
        EXPECT_TRUE(raw_values(path) == stored(values, c.format.type)) << "sox reads other values";
        // Sox decodes the whole file to its null output, and with stderr joined in, a single
        // warning makes the text non-empty.
        EXPECT_EQ(output_of("sox " + testsupport::quoted(path) + " -n 2>&1"), "")
            << "sox complains";
        EXPECT_EQ(output_of("ffprobe -v warning -show_entries stream=codec_name,channels "
                            "-of default=noprint_wrappers=1 " +
                            testsupport::quoted(path) + " 2>&1"),
                  "codec_name=" + std::string(c.codec) +
                      "\nchannels=" + std::to_string(c.format.channels) + "\n");
    }
}

#ifdef GORBLET_HAVE_SNDFILE
// Each row asks for one thing its container has no room for: a ninth channel or float samples in
// FLAC, 44100 Hz in Opus, a third channel in MP3. The refusal must come from open_sink itself,
// before any write, and name the option to change.
TEST(Outputs, AFormatItsContainerCannotHoldIsRefusedByNameAndLeavesNothing) {
    struct Refused {
        const char* name;
        OutputFormat format;
        const char* message;
    };
    for (const Refused& c : {
             Refused{
                 "out.flac", {44100, 9, SampleType::pcm16}, "--channels 9 cannot go into a FLAC"},
             Refused{
                 "out.flac", {44100, 2, SampleType::float32}, "--bits 32f cannot go into a FLAC"},
             Refused{
                 "out.opus", {44100, 2, SampleType::pcm16}, "--rate 44100 cannot go into an Opus"},
             Refused{
                 "out.mp3", {44100, 3, SampleType::pcm16}, "--channels 3 cannot go into an MP3"},
         }) {
        SCOPED_TRACE(c.message);
        ScratchFolder dir;
        EXPECT_THAT([&] { open_sink(dir / c.name, c.format, 10, false); },
                    ThrowsMessage<FileError>(HasSubstr(std::string(c.name) + ": " + c.message)));
        // Listing the folder after the throw shows that neither the output nor a temporary file
        // beside it was left.
        EXPECT_TRUE(list_dir(dir.path()).empty());
    }
}

/// A tone in each lossy codec reads back, through libsndfile, at its level
/// and about its length (the codecs' own padding aside), and ffprobe names
/// the codec.
TEST(Outputs, LossyCodecsWriteWhatReadsBack) {
    struct Lossy {
        const char* name;
        OutputFormat format;
        const char* codec;
    };
    const bool tools = have_tools("ffprobe");
    for (const Lossy& c : {Lossy{"tone.ogg", {44100, 2, SampleType::pcm16}, "vorbis"},
                           Lossy{"tone.oga", {22050, 1, SampleType::float32}, "vorbis"},
                           Lossy{"tone.opus", {48000, 2, SampleType::pcm16}, "opus"},
                           Lossy{"tone.mp3", {44100, 2, SampleType::pcm24}, "mp3"}}) {
        SCOPED_TRACE(c.name);
        ScratchFolder dir;
        const std::string path = dir / c.name;
        // As many frames as the rate make one second of tone.
        const std::size_t n = c.format.rate_hz;
        std::vector<float> tone(n * c.format.channels);
        // The integer division gives all channels of a frame the same time, so they carry the same
        // sample.
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = static_cast<float>(
                8000 * std::sin(2 * 3.14159265358979 * 440 *
                                static_cast<double>(i / c.format.channels) / c.format.rate_hz));
        {
            const auto sink = open_sink(path, c.format, n, false);
            sink->write(tone.data(), n);
            sink->commit();
        }
        const auto input = AudioInput::open(path, c.format.rate_hz, 1u << 22);
        // The bounds allow for codec delay and padding: at 48000 Hz, anything from 46976 to 52096
        // frames passes.
        EXPECT_GE(input->file_frames(), n - 1024);
        EXPECT_LE(input->file_frames(), n + 4096);
        double sum = 0;
        std::size_t count = 0;
        input->stream(
            [&](std::span<const std::int16_t> b) {
                for (const std::int16_t v : b)
                    sum += static_cast<double>(v) * v;
                count += b.size();
            },
            dir.path().string());
        // A sine of amplitude 8000 has a mean square of 8000 * 8000 / 2, so the ratio is 0 dB when
        // the level is kept. Silent padding lowers it a little: 4096 extra frames on 44100 cost
        // about 0.4 dB, inside the 1 dB allowed. Dividing by the values counted makes the result
        // independent of the channel count.
        EXPECT_NEAR(10 * std::log10(sum / static_cast<double>(count) / (8000.0 * 8000 / 2)), 0,
                    1.0);
        if (tools) {
            // Only errors are let through here, unlike the check of the lossless files, where a
            // warning from ffprobe also fails the comparison.
            EXPECT_EQ(output_of("ffprobe -v error -show_entries stream=codec_name "
                                "-of default=noprint_wrappers=1 " +
                                testsupport::quoted(path) + " 2>&1"),
                      "codec_name=" + std::string(c.codec) + "\n");
        }
    }
}
#endif

} // namespace
