#pragma once

// Test signals and samples built in code.

#include "audio/sample.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace gorblet::audio;

namespace testsupport {

/// Speech-like 16-bit stereo (interleaved left, right), the same for the
/// same arguments everywhere: syllables of a voiced tone at varied levels,
/// grouped into phrases, with pauses of faint noise between them that take
/// about a quarter of the time; no two stretches alike.
std::vector<std::int16_t> speech_like(double seconds, std::uint32_t seed = 1, int rate_hz = 44100);

/// One frame of 16-bit stereo.
struct StereoFrame {
    std::int16_t left;
    std::int16_t right;
};

/// Long speech made of a short recording's phrases (stretches of sound
/// between pauses of 200 ms or more at 44100 Hz), played in a shuffled order
/// on every pass, each at a slightly different level, with pauses of low
/// noise in between. The pause lengths are steered so that about a quarter
/// of the 40 ms chunks, counted at the multiples of 1764 frames where
/// gorblet cuts them, stay within the silence threshold: that share decides
/// how much material pause removal drops. The same source and seed give the
/// same frames on every machine: the only randomness is a seeded splitmix64.
class LoopedSpeech {
public:
    /// Throws std::invalid_argument when `source` holds no sound above the
    /// silence threshold.
    LoopedSpeech(std::vector<StereoFrame> source, std::uint64_t seed);

    /// Hands frames to `put` one at a time until it returns false.
    void generate(const std::function<bool(StereoFrame)>& put);

    std::size_t phrases() const { return phrase_list.size(); }
    /// The whole chunks handed over so far, and those of them that are silent.
    std::int64_t chunks() const;
    std::int64_t silent_chunks() const { return silent; }

private:
    struct Phrase {
        std::size_t first;
        std::size_t count;
    };
    bool emit(StereoFrame f, const std::function<bool(StereoFrame)>& put);

    std::vector<StereoFrame> frames;
    std::vector<Phrase> phrase_list;
    std::uint64_t state;
    std::int64_t written = 0;
    std::int64_t silent = 0;
    bool chunk_loud = false;
};

/// A sample with these channels, which must be of one length.
sample sample_of(const std::vector<int>& left, const std::vector<int>& right);
/// A sample of `frames` frames whose frame i is frame(i), as (left, right).
sample sample_from(int frames, const std::function<std::pair<int, int>(int)>& frame);

/// What getDescriptor() gives for a sample of `frames` frames.
std::string descriptor_of(int frames);

} // namespace testsupport
