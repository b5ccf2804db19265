#pragma once

// Test signals and samples built in code.

#include "audio/sample.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

/// Speech-like 16-bit stereo (interleaved left, right), the same for the
/// same arguments everywhere: syllables of a voiced tone at varied levels,
/// grouped into phrases, with pauses of faint noise between them that take
/// about a quarter of the time; no two stretches alike.
std::vector<std::int16_t> speech_like(double seconds, std::uint32_t seed = 1, int rateHz = 44100);

/// A sample with these channels, which must be of one length.
sample sample_of(const std::vector<int>& left, const std::vector<int>& right);
/// A sample of `frames` frames whose frame i is frame(i), as (left, right).
sample sample_from(int frames, const std::function<std::pair<int, int>(int)>& frame);

/// What getDescriptor() gives for a sample of `frames` frames.
std::string descriptor_of(int frames);

} // namespace testsupport
