// Small real files written by sox and ffmpeg (scripts/make-test-wavs.sh),
// one per variant the reader accepts, each a 50 ms tone of 1000 Hz left and
// 1500 Hz right (mono: 1000 Hz); and files of the other formats, read
// through libsndfile.

#include "wav/AudioInput.h"
#include "wav/WavFileForIO.h"

#include "support/files.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

using namespace gorblet::wav;

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

namespace {

// A test file and what to expect of it; decode adds .wav to the name, and the reference beside it
// ends in .s16.
struct RealFile {
    const char* name;
    // When set, both channels must carry the 1000 Hz tone.
    bool mono;
    bool resampled; // no byte reference: checked by frequency and length
};

// A new entry needs its .wav in the data folder and, unless it is resampled, a .s16 of the same
// name holding interleaved 16-bit little-endian stereo, for mono files too.
constexpr RealFile real_files[] = {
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

// 0.05 s at 44100 Hz; files of other rates must come to about this length once resampled.
constexpr int tone_frames = 2205; // 50 ms

std::filesystem::path data_file(const std::string& name) {
    return source_dir() / "tests" / "wav" / "data" / name;
}

sample decode(const RealFile& file) {
    WavFileForIO wav(data_file(std::string(file.name) + ".wav").string());
    // An EXPECT, so a file that warns fails the test but is still decoded and compared.
    EXPECT_THAT(wav.warnings(), IsEmpty());
    sample s;
    wav.export_sample(s);
    return s;
}

/// Power of one frequency in a channel (Goertzel).
double power(std::span<const std::int32_t> values, double hz) {
    // The angle per frame assumes 44100 Hz. Over 2205 frames 1000 Hz makes 50 whole turns and 1500
    // Hz makes 75, so neither tone leaks noticeably into the measure of the other.
    const double w = 2 * std::numbers::pi * hz / 44100;
    double s1 = 0, s2 = 0;
    for (const auto v : values) {
        const double s0 = v + 2 * std::cos(w) * s1 - s2;
        // s2 must take the previous value before s1 is replaced; after the loop these two hold all
        // that the power needs.
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST(RealWavFiles, DecodeLikeSoxWithinOneStep) {
    for (const auto& file : real_files) {
        if (file.resampled)
            continue;
        SCOPED_TRACE(file.name);
        const sample s = decode(file);
        const Bytes reference = read_bytes(data_file(std::string(file.name) + ".s16"));
        // Four bytes a frame, left then right. The ASSERT keeps the loop below inside the
        // reference, at the price of ending the test at the first file of a wrong length.
        ASSERT_EQ(reference.size(), static_cast<std::size_t>(s.getLength()) * 4);
        int worst = 0;
        for (int i = 0; i < s.getLength(); ++i) {
            const auto at = static_cast<std::size_t>(i) * 4;
            // The low byte comes first, and the cast restores the sign: FF FF gives 65535, then
            // -1.
            const int left = static_cast<std::int16_t>(reference[at] | reference[at + 1] << 8);
            const int right = static_cast<std::int16_t>(reference[at + 2] | reference[at + 3] << 8);
            // Only the largest difference is kept, so a bad file gives one failure and not one a
            // frame.
            worst =
                std::max({worst, std::abs(s.getLeft(i) - left), std::abs(s.getRight(i) - right)});
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(RealWavFiles, KeepTheToneOfEachChannelAndTheLength) {
    for (const auto& file : real_files) {
        SCOPED_TRACE(file.name);
#ifndef GORBLET_HAVE_SOXR
        // Without the resampler a file at another rate must be refused with this message, which is
        // checked here in place of its tone.
        if (file.resampled) {
            const std::string path = data_file(std::string(file.name) + ".wav").string();
            EXPECT_THAT(
                [&] { WavFileForIO wav(path); },
                ThrowsMessage<WavError>(HasSubstr("this build of gorblet cannot resample")));
            continue;
        }
#endif
        const sample s = decode(file);
        // Only resampling may shift the length, by up to 2 frames; the rest must match exactly.
        EXPECT_NEAR(s.getLength(), tone_frames, file.resampled ? 2 : 0);
        const double right_hz = file.mono ? 1000 : 1500;
        const double other_hz = file.mono ? 1500 : 1000;
        // A hundredfold in power is 20 dB, enough to tell swapped or mixed channels from right
        // ones while leaving room for coding noise.
        EXPECT_GT(power(s.left_values(), 1000), 100 * power(s.left_values(), 1500));
        EXPECT_GT(power(s.right_values(), right_hz), 100 * power(s.right_values(), other_hz));
    }
}

// ---- Other formats, through libsndfile ------------------------------------

#ifdef GORBLET_HAVE_SNDFILE

struct OtherFile {
    const char* name;
    const char* original; // the WAV file whose values it holds; none for lossy ones
    bool mono;            // holds the original's left channel only
};

constexpr OtherFile other_files[] = {
    {"ffmpeg_s16.flac", "sox_s16.wav", false},
    {"sox_s24_mono.flac", "sox_s24_extensible.wav", true},
    {"sox_s16.aiff", "sox_s16.wav", false},
    {"ffmpeg_f32.aifc", "sox_f32_fact.wav", false},
    {"ffmpeg_vorbis.ogg", nullptr, false},
    {"ffmpeg.opus", nullptr, false}, // 48000 Hz, resampled
    {"ffmpeg.mp3", nullptr, false},
};

struct Channels {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
};

/// Everything the streaming engine gets of the file at 44100 Hz.
Channels stream_all(const std::string& path, std::uint64_t max_frames = 1 << 20) {
    const auto input = AudioInput::open(path, 44100, max_frames);
    Channels c;
    const ScratchFolder scratch;
    input->stream(
        [&](std::span<const std::int16_t> values) {
            // Values come interleaved; i + 1 is tested so that an odd count cannot read past the
            // end of the span.
            for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
                c.left.push_back(values[i]);
                c.right.push_back(values[i + 1]);
            }
        },
        scratch.path().string());
    EXPECT_EQ(input->frames(), static_cast<std::int64_t>(c.left.size()));
    return c;
}

/// An AIFF file of `frames` frames of 16-bit silence.
Bytes aiff(std::uint16_t channels, std::uint32_t rate_hz, std::uint32_t frames) {
    // The rate is an 80-bit extended float: exponent, then an explicit
    // leading one.
    const int shift = static_cast<int>(std::bit_width(rate_hz)) - 1;
    // For 44100 the shift is 15, so the exponent is 16398 and the mantissa 44100 << 48, its
    // leading one in bit 63. A rate of 0 has no such bit and must not be passed.
    const Bytes comm = cat({be(channels, 2), be(frames, 4), be(16, 2),
                            be(16383 + static_cast<std::uint64_t>(shift), 2),
                            be(std::uint64_t{rate_hz} << (63 - shift), 8)});
    // The two zeros are the offset and block size that precede the samples. Both chunk bodies come
    // out even, so no pad byte is needed.
    const Bytes ssnd = cat({be(0, 4), be(0, 4), repeat(std::size_t{frames} * channels * 2, 0)});
    const Bytes chunks =
        cat({text("COMM"), be(comm.size(), 4), comm, text("SSND"), be(ssnd.size(), 4), ssnd});
    return cat({text("FORM"), be(chunks.size() + 4, 4), text("AIFF"), chunks});
}

// What a held input streams and reads back by position is what the input
// it holds gives, in 16 bits and in float.
TEST(HeldInputs, ReadBackWhatTheirInputGives) {
    const std::string path = data_file("ffmpeg_f32_extensible.wav").string();
    const ScratchFolder scratch;
    // Both inputs are opened afresh each time, as holds_float is expected to reflect how the held
    // one was streamed.
    for (const bool in_float : {false, true}) {
        const auto plain = AudioInput::open(path, 44100, 1 << 20);
        const auto held = AudioInput::held(AudioInput::open(path, 44100, 1 << 20), 44100);
        std::vector<float> streamed;
        // Both append to one vector, the plain input first, so that its two halves can be
        // compared. 16-bit values fit a float exactly.
        for (AudioInput* input : {plain.get(), held.get()}) {
            if (in_float)
                input->stream_float(
                    [&](std::span<const float> v) {
                        streamed.insert(streamed.end(), v.begin(), v.end());
                    },
                    scratch.path().string());
            else
                input->stream(
                    [&](std::span<const std::int16_t> v) {
                        streamed.insert(streamed.end(), v.begin(), v.end());
                    },
                    scratch.path().string());
        }
        ASSERT_EQ(held->frames(), plain->frames());
        // Needed for the reads of the last 100 frames below, and it rules out two empty streams
        // passing as equal.
        ASSERT_GT(plain->frames(), 100);
        EXPECT_EQ(held->holds_float(), in_float);
        const auto half = streamed.begin() + static_cast<std::ptrdiff_t>(streamed.size() / 2);
        EXPECT_TRUE(std::equal(streamed.begin(), half, half, streamed.end()));
        std::vector<float> from_plain(200), from_held(200);
        // Read from near the end, so that a wrong start position shows.
        plain->read_float(plain->frames() - 100, 100, from_plain.data());
        held->read_float(plain->frames() - 100, 100, from_held.data());
        EXPECT_EQ(from_held, from_plain);
    }
}

TEST(OtherFormats, LosslessFilesGiveExactlyTheValuesOfTheirWavOriginal) {
    for (const auto& file : other_files) {
        if (file.original == nullptr)
            continue;
        SCOPED_TRACE(file.name);
        const Channels got = stream_all(data_file(file.name).string());
        const Channels original = stream_all(data_file(file.original).string());
        // The length is pinned first, so two empty or equally shortened results cannot pass.
        ASSERT_EQ(got.left.size(), static_cast<std::size_t>(tone_frames));
        EXPECT_TRUE(got.left == original.left);
        // A mono file must give its one channel on both sides, while the original has a different
        // tone on its right.
        EXPECT_TRUE(got.right == (file.mono ? original.left : original.right));
    }
}

TEST(OtherFormats, KeepTheToneOfEachChannelAndTheLength) {
    for (const auto& file : other_files) {
        SCOPED_TRACE(file.name);
        const Channels c = stream_all(data_file(file.name).string());
        // No tolerance even for lossy files: padding added by the encoder must be gone, and 2400
        // frames at 48000 Hz must give 2205.
        EXPECT_EQ(c.left.size(), static_cast<std::size_t>(tone_frames));
        const double right_hz = file.mono ? 1000 : 1500;
        const double other_hz = file.mono ? 1500 : 1000;
        EXPECT_GT(power(c.left, 1000), 100 * power(c.left, 1500));
        EXPECT_GT(power(c.right, right_hz), 100 * power(c.right, other_hz));
    }
}

TEST(OtherFormats, RefusalsNameTheFileAndTheReason) {
    const ScratchFolder dir;
    const Bytes flac = read_bytes(data_file("ffmpeg_s16.flac"));
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        std::uint64_t max_frames;
        const char* message;
    };
    // Each message starts with the file name and is matched as a part, so the folder before it
    // does not matter. Thirty bytes of the FLAC file end inside its first metadata block, and a
    // limit of tone_frames - 1 = 2204 is one frame too few.
    const Case cases[] = {
        {"no audio at all", "x.ogg", text("just some text\n"), 1 << 20,
         "x.ogg is not a WAV file and libsndfile cannot read it: Format not recognised (gorblet "
         "reads WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF"},
        {"a FLAC file cut short", "cut.flac", Bytes(flac.begin(), flac.begin() + 30), 1 << 20,
         "cut.flac is damaged: "},
        {"too many channels", "65.aiff", aiff(65, 44100, 10), 1 << 20,
         "65.aiff has 65 channels (1 to 64 can be read)"},
        {"a rate too low", "slow.aiff", aiff(2, 999, 10), 1 << 20,
         "slow.aiff has a sample rate of 999 Hz (1000 to 768000 Hz can be read)"},
        {"a rate too high", "fast.aiff", aiff(2, 768001, 10), 1 << 20,
         "fast.aiff has a sample rate of 768001 Hz (1000 to 768000 Hz can be read)"},
        {"too long", "long.flac", flac, tone_frames - 1,
         "long.flac is too long: 2205 frames at 44100 Hz, and gorblet holds at most 2204 "
         "frames at 44100 Hz"},
        // MP3 counts may be guesses: the frames are counted as they come.
        {"too long, counted while decoding", "long.mp3", read_bytes(data_file("ffmpeg.mp3")),
         tone_frames - 1,
         "long.mp3 is too long: at least 2205 frames at 44100 Hz, and gorblet holds at most "
         "2204 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_bytes(dir.path() / c.file, c.bytes);
        // stream_all both opens and streams, so a refusal may come at either step; the one for the
        // long MP3 file is expected to come while decoding.
        EXPECT_THAT([&] { stream_all(dir / c.file, c.max_frames); },
                    ThrowsMessage<WavError>(HasSubstr(c.message)));
    }
}

#else

TEST(OtherFormats, AreRefusedByABuildWithoutLibsndfile) {
    // A build with libsndfile reads this same file in the tests above, so the refusal comes from
    // the build alone.
    const std::string path = data_file("ffmpeg_s16.flac").string();
    EXPECT_THAT([&] { AudioInput::open(path, 44100, 1 << 20); },
                ThrowsMessage<WavError>(HasSubstr(
                    "is not a WAV file (no RIFF/WAVE header), and this build of gorblet reads "
                    "no other format")));
}

#endif

} // namespace
