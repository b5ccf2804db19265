#pragma once

/// The output's level: what a pass over it measures (RMS, peak, and the
/// integrated loudness through libebur128 where the build has it), and the
/// gain that brings a mix to the level asked for without clipping it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::run {

/// `value` on the 16-bit scale (full scale 32768) in dBFS.
double to_db(double value);

/// The highest a peak may reach: -0.1 dBFS, a step below it for the
/// rounding.
inline constexpr float peak_limit = 32393.0f;

/// Integrated loudness (EBU R128) of the values handed to it, on the
/// 16-bit scale. Throws RunError where the build cannot measure loudness.
class LoudnessMeter {
public:
    static constexpr bool available() {
#ifdef GORBLET_HAVE_EBUR128
        return true;
#else
        return false;
#endif
    }

    LoudnessMeter(unsigned channels, unsigned long rate_hz);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    void add(const float* values, std::size_t frames, unsigned channels);
    /// -inf for silence.
    double lufs() const;

private:
    // libebur128's state, kept opaque: its type has no name to declare.
    void* state = nullptr;
    std::vector<float> scaled;
};

/// What a pass over the output measures.
struct Measure {
    double sum_of_squares = 0;
    std::uint64_t values = 0;
    float peak = 0;

    void add(const float* v, std::size_t n);
    /// Adds what another pass over later blocks measured.
    void add(const Measure& other);
    double rms() const;
};

/// What a pass over the output found.
struct Measured {
    Measure measure;
    /// Its loudness, where it was measured.
    double lufs = 0;
};

/// The level a mix is brought to: an RMS in dBFS or a loudness in LUFS;
/// neither keeps its level.
struct LevelTarget {
    std::optional<double> rms_db;
    std::optional<double> lufs;
};

/// The gain a mix gets, and the warning to give when the level asked for
/// would clip it (empty for none).
struct LevelGain {
    double gain = 1;
    std::string warning;
};

/// The warning for a loudness asked for where none was measured (`lufs` of
/// -inf: too short or too quiet for R128), or nothing.
std::string unmeasured_loudness(double lufs, const LevelTarget& target);

/// The gain that brings a mix of `measured` RMS and `lufs` loudness to
/// `target`, whatever its peak becomes.
double aimed_gain(const Measure& measured, double lufs, const LevelTarget& target);

/// The gain that brings a mix of `measured` RMS and peak, and `lufs`
/// loudness (read only when the target is one), to `target`, lowered so
/// that the peak stays within peak_limit: the whole output comes down, no
/// limiter, and the warning says what it reaches instead.
LevelGain level_gain(const Measure& measured, double lufs, const LevelTarget& target);

} // namespace gorblet::run
