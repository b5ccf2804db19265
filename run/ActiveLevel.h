#pragma once

/// The active speech level of ITU-T P.56 method B: a two-pole envelope of
/// the signal's magnitude (time constant 0.03 s), activity counted against
/// sixteen thresholds an octave apart (one step of the 16-bit scale up to
/// full scale) with a hangover of 0.2 s, and the level found where the mean
/// power over the active frames stands 15.9 dB above the threshold that
/// made them active, between two thresholds by interpolation in dB.
/// Frames of several channels are taken as one, by the RMS over their
/// channels. Values are on the 16-bit scale (full scale 32768).

#include <array>
#include <cstddef>
#include <cstdint>

namespace gorblet::run {

struct ActiveLevel {
    /// The mean power of a value over the active frames (on the 16-bit
    /// scale, squared); 0 for a signal that is silent throughout.
    double power = 0;
    /// The share of the frames that are active, 0 to 1.
    double activity = 0;
};

/// Takes a signal in order, block by block, and gives its active level.
class ActiveLevelMeter {
public:
    ActiveLevelMeter(double rate_hz, unsigned channels);
    /// `frames` frames of interleaved values, following the last ones.
    void add(const float* values, std::size_t frames);
    ActiveLevel level() const;

private:
    static constexpr std::size_t threshold_count = 16;
    unsigned channels;
    double g;
    std::uint64_t hangover;
    double p = 0;
    double q = 0;
    double squares = 0;
    std::uint64_t frames_seen = 0;
    std::array<std::uint64_t, threshold_count> active{};
    std::array<std::uint64_t, threshold_count> held{};
};

} // namespace gorblet::run
