#pragma once

/// A set of head-related transfer functions read from a SOFA file by
/// libmysofa: for a direction, the impulse response of each ear that
/// libmysofa interpolates for it (mysofa_getfilter_float, loudness
/// normalised as mysofa_open does), its delay put before it as silence, at
/// the rate asked for (resampled with libsoxr where the set's differs).

#include "spatial/Ambisonics.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace gorblet::spatial {

/// A file of impulse responses that cannot be read or used; what() names
/// the file and the reason in one line.
class SpatialError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Debian's libmysofa's own set (MIT's KEMAR), the one used when none is
/// named.
inline const char* const default_hrtf_path = "/usr/share/libmysofa/default.sofa";

/// The two ears' responses to one direction.
struct EarFilters {
    std::vector<float> left;
    std::vector<float> right;
};

class HrtfSet {
public:
    /// Opens `path` for a scene at `rate_hz`. Throws SpatialError naming the
    /// file when libmysofa cannot read it or the build cannot resample it.
    HrtfSet(const std::string& path, double rate_hz);
    ~HrtfSet();
    HrtfSet(const HrtfSet&) = delete;
    HrtfSet& operator=(const HrtfSet&) = delete;

    /// The set's own rate.
    double rate_hz() const { return set_rate; }
    /// The ears' responses from `direction`, at the scene's rate.
    EarFilters filters(const Direction& direction) const;
    /// The same at the set's own rate, as libmysofa gives them, delays apart.
    EarFilters raw(const Direction& direction, float& left_delay_s, float& right_delay_s) const;

private:
    struct Easy;
    std::unique_ptr<Easy> easy;
    std::string name;
    double rate;
    double set_rate = 0;
    int length = 0;
};

} // namespace gorblet::spatial
