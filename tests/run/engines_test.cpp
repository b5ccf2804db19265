// The two engines of a run make the same file: the streaming engine, which
// reads every piece from the input by position (or from its decoded copy),
// against the sample engine of the interactive session as the reference.

#include "run/Run.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace gorblet::run;

namespace {

using namespace testsupport;

/// `frames` frames of one loud value on both channels.
Bytes loud_canonical(std::size_t frames) {
    std::vector<std::int16_t> values(2 * frames, 12000);
    return canonical(pcm16(values));
}

/// Speech as 24-bit mono at 48 kHz: decoded, mixed to both channels and
/// resampled on the way in.
[[maybe_unused]] Bytes speech_24bit_mono_48k(double seconds) {
    const std::vector<std::int16_t> stereo = speech_like(seconds, 7, 48000);
    Bytes audio;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
        const std::int32_t v = stereo[i] * 256 + static_cast<std::int32_t>(i % 256);
        for (int b = 0; b < 3; ++b)
            audio.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    return riff(cat({chunk("fmt ", fmt_body(1, 1, 48000, 24)), chunk("data", audio)}));
}

Bytes speech_float(double seconds) {
    const std::vector<std::int16_t> values = speech_like(seconds, 3);
    Bytes audio;
    for (const std::int16_t v : values) {
        const float f = static_cast<float>(v) / 32768.0f * 0.9f;
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        const Bytes b = le(bits, 4);
        audio.insert(audio.end(), b.begin(), b.end());
    }
    return riff(cat({chunk("fmt ", fmt_body(3, 2, 44100, 32)), chunk("data", audio)}));
}

/// Loud at its first frame and at one frame past its last whole chunk, quiet
/// elsewhere: the chunk filled up from the start must be found loud.
Bytes loud_past_the_last_chunk() {
    std::vector<std::int16_t> values(2 * 1765, 100);
    values[0] = values[2 * 1764] = 9000;
    return canonical(pcm16(values));
}

struct Input {
    std::string name;
    Bytes bytes;
    double seconds;
    int intelligibility;
};

std::vector<Input> inputs() {
    std::vector<Input> all = {
        {"one loud chunk", loud_canonical(1764), 7, 12},
        {"shorter than a chunk", loud_canonical(100), 3, 5},
        {"last chunk filled up from the start", canonical(pcm16(speech_like(0.5))), 7, 8},
        {"one loud frame past the last whole chunk", loud_past_the_last_chunk(), 3, 6},
        {"pause-free material under five seconds", canonical(pcm16(speech_like(4))), 9, 12},
        {"two minutes of speech", canonical(pcm16(speech_like(130))), 60, 8},
        {"float", speech_float(10), 7, 5},
#ifdef GORBLET_HAVE_SOXR
        {"24-bit mono at 48 kHz", speech_24bit_mono_48k(20), 25, 9},
#endif
    };
    for (const auto& entry :
         std::filesystem::directory_iterator(source_dir() / "tests" / "wav" / "data")) {
        if (entry.path().extension() != ".wav")
            continue;
#ifndef GORBLET_HAVE_SOXR
        const std::string n = entry.path().filename().string();
        if (n.find("48k") != std::string::npos || n.find("22k") != std::string::npos ||
            n.find("8k") != std::string::npos)
            continue;
#endif
        all.push_back({entry.path().filename().string(), read_bytes(entry.path()), 2, 7});
    }
    return all;
}

TEST(Engines, StreamingWritesTheSameBytesAsTheSampleEngine) {
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        ScratchFolder dir;
        write_bytes(dir.path() / "in.wav", input.bytes);

        Result results[2];
        for (int e = 0; e < 2; ++e) {
            Request request;
            request.inputs = {dir / "in.wav"};
            request.output = dir / (e == 0 ? "samples.wav" : "streamed.wav");
            request.length_seconds = input.seconds;
            request.intelligibility = input.intelligibility;
            request.seed = 2024;
            if (e == 1)
                request.streaming.emplace();
            request.measure_output = true;
            Observer quiet;
            results[e] = gorblet::run::run(request, quiet);
        }
        const Bytes reference = read_bytes(dir.path() / "samples.wav");
        const Bytes streamed = read_bytes(dir.path() / "streamed.wav");
        ASSERT_GT(reference.size(), 44u);
        EXPECT_EQ(streamed.size(), reference.size());
        EXPECT_TRUE(streamed == reference) << "the files differ";
        EXPECT_EQ(results[1].pieces, results[0].pieces);
        EXPECT_EQ(results[1].kept_frames, results[0].kept_frames);
        EXPECT_EQ(results[1].input_frames, results[0].input_frames);
        EXPECT_EQ(results[1].talkers, 1);
        EXPECT_EQ(results[1].longest_stretch_frames, results[0].longest_stretch_frames);
        // Nothing but the input and the two outputs: no scratch file stays.
        EXPECT_EQ(list_dir(dir.path()),
                  (std::vector<std::string>{"in.wav", "samples.wav", "streamed.wav"}));
    }
}

/// The warnings a run gives.
class Warnings : public Observer {
public:
    void warning(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// Where the session's samples do not fit it streams instead, reading the
// input by the session's rules: every file the session reads (or refuses)
// gives the same bytes, warnings and errors that way. The non-WAV files
// and the hand-made odd ones are in the list on purpose.
TEST(Engines, TheSessionsStreamedRunReadsEveryFileAsTheSessionDoes) {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"tests/wav/data", "tests/fuzz/regressions"})
        for (const auto& entry : std::filesystem::directory_iterator(source_dir() / folder))
            if (entry.path().extension() != ".s16" && entry.path().extension() != ".md")
                files.push_back(entry.path());
    ASSERT_GT(files.size(), 40u);
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        ScratchFolder dir;
        write_bytes(dir.path() / "in.wav", read_bytes(file));
        std::string errors[2];
        Warnings warnings[2];
        for (int e = 0; e < 2; ++e) {
            Request request;
            request.inputs = {dir / "in.wav"};
            request.output = dir / (e == 0 ? "samples.wav" : "streamed.wav");
            request.length_seconds = 3;
            request.intelligibility = 7;
            request.seed = 7;
            request.max_input_frames = max_sample_input_frames;
            request.wav_only = true;
            if (e == 1)
                request.streaming.emplace();
            try {
                gorblet::run::run(request, warnings[e]);
            } catch (const std::exception& error) {
                errors[e] = error.what();
            }
        }
        EXPECT_EQ(errors[1], errors[0]);
        EXPECT_EQ(warnings[1].lines, warnings[0].lines);
        if (errors[0].empty())
            EXPECT_TRUE(read_bytes(dir.path() / "streamed.wav") ==
                        read_bytes(dir.path() / "samples.wav"))
                << "the files differ";
        else
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in.wav"}));
    }
}

} // namespace
