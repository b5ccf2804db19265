/*
 * Turns a direction into one impulse response per ear, taken from a SOFA file through libmysofa.
 * The constructor reads the file twice, first for its sampling rate and then with mysofa_open at
 * that same rate, and keeps the handle and the source distance in Easy. filters() takes the
 * interpolated pair and its delays from raw(), converts each ear to the scene's rate and then puts
 * the delay in front as zeros. Errors reported by libmysofa and libsoxr become SpatialError with
 * the file's name in the message.
 */
#include "spatial/Hrtf.h"

#include <mysofa.h>
#ifdef GORBLET_HAVE_SOXR
#include <soxr.h>
#endif

#include <cmath>
#include <cstring>
#include <numbers>

namespace gorblet::spatial {

// Owns libmysofa's handle. When the HrtfSet constructor throws after mysofa_open, the set's own
// destructor does not run, but this member's does, and it closes the handle.
struct HrtfSet::Easy {
    MYSOFA_EASY* handle = nullptr;
    // Stays at 1 when the file gives no usable source position.
    float radius_m = 1;
    ~Easy() {
        if (handle)
            mysofa_close(handle);
    }
};

namespace {

std::string reason_of(int error) {
    switch (error) {
    case MYSOFA_INVALID_FORMAT:
        return "not a SOFA file of impulse responses";
    case MYSOFA_UNSUPPORTED_FORMAT:
        return "a SOFA convention libmysofa does not take";
    case MYSOFA_NO_MEMORY:
        return "out of memory";
    case MYSOFA_READ_ERROR:
        return "cannot be read";
    case MYSOFA_INVALID_ATTRIBUTES:
        return "its attributes are not those of a SOFA file";
    case MYSOFA_INVALID_DIMENSIONS:
    case MYSOFA_INVALID_DIMENSION_LIST:
        return "its dimensions are not those of a SOFA file";
    case MYSOFA_ONLY_EMITTER_WITH_ECI_SUPPORTED:
    case MYSOFA_ONLY_DELAYS_WITH_IR_OR_MR_SUPPORTED:
    case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED:
    case MYSOFA_RECEIVERS_WITH_RCI_SUPPORTED:
    case MYSOFA_RECEIVERS_WITH_CARTESIAN_SUPPORTED:
    case MYSOFA_INVALID_RECEIVER_POSITIONS:
    case MYSOFA_ONLY_SOURCES_WITH_MC_SUPPORTED:
        return "a layout of sources and ears libmysofa does not take";
    default:
        // Below libmysofa's own codes are the system's.
        return error > 0 && error < MYSOFA_INTERNAL_ERROR
                   ? std::strerror(error)
                   : "libmysofa's error " + std::to_string(error);
    }
}

std::vector<float> resampled(const std::vector<float>& in, double from_hz, double to_hz,
                             const std::string& name) {
    // An exact match needs no conversion, so a set already at the scene's rate also works in a
    // build without libsoxr.
    if (from_hz == to_hz)
        return in;
#ifdef GORBLET_HAVE_SOXR
    // Rounded up so that a last partial sample has room: 256 values from 44100 to 48000 Hz are
    // 278.6, so 279.
    std::vector<float> out(
        static_cast<std::size_t>(std::ceil(static_cast<double>(in.size()) * to_hz / from_hz)));
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    // One channel. With no I/O specification given, libsoxr takes and gives 32-bit floats.
    const soxr_error_t error =
        soxr_oneshot(from_hz, to_hz, 1, in.data(), in.size(), nullptr, out.data(), out.size(),
                     &done, nullptr, &quality, nullptr);
    if (error != nullptr)
        throw SpatialError("cannot resample " + name + ": " + error);
    // Cut to what libsoxr really wrote, which may be less than the room made for it.
    out.resize(done);
    return out;
#else
    (void)in;
    throw SpatialError(name + " has impulse responses at " + std::to_string(std::lround(from_hz)) +
                       " Hz and this build of gorblet cannot resample them");
#endif
}

} // namespace

HrtfSet::HrtfSet(const std::string& path, double rate_hz)
    : easy(std::make_unique<Easy>()), name(path), rate(rate_hz) {
    int error = MYSOFA_OK;
    // The set's own rate first, so that libmysofa keeps its responses as
    // they are and libsoxr converts them.
    MYSOFA_HRTF* loaded = mysofa_load(path.c_str(), &error);
    if (!loaded || error != MYSOFA_OK) {
        if (loaded)
            mysofa_free(loaded);
        throw SpatialError("cannot read the HRTF set " + path + ": " + reason_of(error));
    }
    set_rate = loaded->DataSamplingRate.elements > 0 ? loaded->DataSamplingRate.values[0] : 0;
    mysofa_free(loaded);
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(set_rate > 0))
        throw SpatialError("cannot read the HRTF set " + path + ": it gives no sample rate");
    // Also sets length, the samples per response, by which raw() sizes both of its buffers.
    easy->handle = mysofa_open(path.c_str(), static_cast<float>(set_rate), &length, &error);
    if (!easy->handle || error != MYSOFA_OK)
        throw SpatialError("cannot read the HRTF set " + path + ": " + reason_of(error));
    // Directions are looked up at the distance the set was measured at.
    const MYSOFA_HRTF* h = easy->handle->hrtf;
    // mysofa_open leaves positions cartesian, so the norm of the first source's three coordinates
    // is its distance.
    if (h->SourcePosition.elements >= 3) {
        const float* p = h->SourcePosition.values;
        const float r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (r > 0)
            easy->radius_m = r;
    }
}

// Defined here because unique_ptr needs the complete Easy to delete it.
HrtfSet::~HrtfSet() = default;

EarFilters HrtfSet::raw(const Direction& d, float& left_delay_s, float& right_delay_s) const {
    const double az = d.azimuth_deg * std::numbers::pi / 180;
    const double el = d.elevation_deg * std::numbers::pi / 180;
    const double r = easy->radius_m;
    EarFilters f;
    f.left.resize(static_cast<std::size_t>(length));
    f.right.resize(static_cast<std::size_t>(length));
    // Spherical to cartesian: azimuth 90 and elevation 0 give about (0, r, 0), the left in SOFA's
    // axes.
    mysofa_getfilter_float(easy->handle, static_cast<float>(r * std::cos(az) * std::cos(el)),
                           static_cast<float>(r * std::sin(az) * std::cos(el)),
                           static_cast<float>(r * std::sin(el)), f.left.data(), f.right.data(),
                           &left_delay_s, &right_delay_s);
    return f;
}

EarFilters HrtfSet::filters(const Direction& d) const {
    float left_delay = 0, right_delay = 0;
    EarFilters f = raw(d, left_delay, right_delay);
    const auto delayed = [this](std::vector<float> ir, float delay_s) {
        ir = resampled(ir, set_rate, rate, name);
        // Counted at the scene's rate, hence after resampling: 0.0005 s at 48000 Hz is 24 zeros. A
        // negative delay adds none. Each ear is padded by its own delay, so the two responses may
        // differ in length.
        const auto silence = static_cast<std::size_t>(std::max(0L, std::lround(delay_s * rate)));
        ir.insert(ir.begin(), silence, 0.0f);
        return ir;
    };
    f.left = delayed(std::move(f.left), left_delay);
    f.right = delayed(std::move(f.right), right_delay);
    return f;
}

} // namespace gorblet::spatial
