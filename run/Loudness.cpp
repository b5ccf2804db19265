/*
 * Measures the level of samples on the 16-bit scale and turns it into the gain that brings them to
 * a target. Measure adds up squares and peak block by block, while LoudnessMeter passes the same
 * kind of values to libebur128 where the build has it. Once a pass is over, level_gain() takes
 * both results: aimed_gain() gives the wanted factor, and the peak then decides whether it has to
 * be lowered.
 */
#include "run/Loudness.h"

#include "run/RunInternal.h"

#include "audio/cloned.h"
#include "audio/peak.h"
#include "audio/sums.h"
#include "audio/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#ifdef GORBLET_HAVE_EBUR128
#include <ebur128.h>
#endif

namespace gorblet::run {

using namespace gorblet::audio;

#ifdef GORBLET_HAVE_EBUR128
namespace {

ebur128_state* meter_of(void* state) {
    return static_cast<ebur128_state*>(state);
}

} // namespace
#endif

bool loudness_supported() {
    return LoudnessMeter::available();
}

double to_db(double value) {
    // Full scale, 32768, gives 0 dB and 16384 about -6.02 dB. Zero gives minus infinity, which is
    // why aimed_gain() checks for an RMS above 0 first.
    return 20 * std::log10(value / 32768.0);
}

LoudnessMeter::LoudnessMeter(unsigned channels, unsigned long rate_hz) {
#ifdef GORBLET_HAVE_EBUR128
    state = ebur128_init(channels, rate_hz, EBUR128_MODE_I);
    if (state == nullptr)
        throw std::bad_alloc();
#else
    (void)channels;
    (void)rate_hz;
    throw RunError("this build of gorblet cannot measure loudness (it has no libebur128)");
#endif
}

LoudnessMeter::~LoudnessMeter() {
#ifdef GORBLET_HAVE_EBUR128
    auto* meter = meter_of(state);
    ebur128_destroy(&meter);
#endif
}

void LoudnessMeter::add(const float* values, std::size_t frames, unsigned channels) {
#ifdef GORBLET_HAVE_EBUR128
    // libebur128 takes 1.0 as full scale for floats, so 16384 goes in as 0.5. `channels` has to be
    // the count given to the constructor, since the library reads that many values per frame. The
    // buffer is a member so that its memory serves the next block too.
    scaled.resize(frames * channels);
    for (std::size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = values[i] / 32768.0f;
    ebur128_add_frames_float(meter_of(state), scaled.data(), frames);
#else
    (void)values;
    (void)frames;
    (void)channels;
#endif
}

double LoudnessMeter::lufs() const {
    double value = -HUGE_VAL;
#ifdef GORBLET_HAVE_EBUR128
    ebur128_loudness_global(meter_of(state), &value);
#endif
    return value;
}

namespace {

/// The sum of the squares of `n` values and their peak, for Measure::add();
/// built for AVX2 too, which takes a function of this file's own.
GORBLET_CLONED void sum_and_peak(const float* v, std::size_t n, double& sum, float& peak) {
    sum += sum_of_products(v, v, n);
    peak = std::max(peak, peak_magnitude(v, n));
}

} // namespace

void Measure::add(const float* v, std::size_t n) {
    sum_and_peak(v, n, sum_of_squares, peak);
    values += n;
}

void Measure::add(const Measure& other) {
    // Sums and counts are merged rather than RMS values, so passes of unequal length weigh in by
    // their number of values.
    sum_of_squares += other.sum_of_squares;
    values += other.values;
    peak = std::max(peak, other.peak);
}

double Measure::rms() const {
    // With no values the division would be 0/0, so the result is 0.
    return values == 0 ? 0 : std::sqrt(sum_of_squares / static_cast<double>(values));
}

double aimed_gain(const Measure& measured, double lufs, const LevelTarget& target) {
    // A loudness target wins over an RMS one when both are set. From -23 LUFS to -17 the gain is
    // 10^(6/20), about 2.0. A loudness of minus infinity would make the gain infinite, so it stays
    // 1.
    if (target.lufs)
        return std::isfinite(lufs) ? std::pow(10.0, (*target.lufs - lufs) / 20) : 1.0;
    if (target.rms_db && measured.rms() > 0)
        return std::pow(10.0, (*target.rms_db - to_db(measured.rms())) / 20);
    return 1;
}

std::string unmeasured_loudness(double lufs, const LevelTarget& target) {
    // The same test as in aimed_gain(), so the warning comes exactly when a loudness target was
    // left unapplied.
    if (!target.lufs || std::isfinite(lufs))
        return "";
    return "the output's loudness cannot be measured (it is shorter than 400 ms, the least R128 "
           "measures, or quieter than -70 LUFS): --lufs leaves it as it is; take --level instead";
}

LevelGain level_gain(const Measure& measured, double lufs, const LevelTarget& target) {
    LevelGain level;
    level.gain = aimed_gain(measured, lufs, target);
    std::string aim;
    if (target.lufs)
        aim = one_decimal(*target.lufs) + " LUFS";
    else if (target.rms_db && measured.rms() > 0)
        aim = one_decimal(*target.rms_db) + " dBFS";
    level.warning = unmeasured_loudness(lufs, target);
    // A peak of 20000 with a gain of 2 would reach 40000, so the gain becomes 32393 / 20000, about
    // 1.62. The peak cannot be 0 in this branch, so the division holds. It is also taken with no
    // target at all, when the mix itself peaks above the limit.
    if (measured.peak * level.gain > peak_limit) {
        level.gain = peak_limit / measured.peak;
        // Loudness moves with the gain as the RMS does.
        const std::string reached = target.lufs
                                        ? one_decimal(lufs + 20 * std::log10(level.gain)) + " LUFS"
                                        : one_decimal(to_db(measured.rms() * level.gain)) + " dBFS";
        if (!level.warning.empty())
            level.warning += "; ";
        level.warning += (aim.empty() ? std::string("the mix") : "a level of " + aim) +
                         " would clip; the whole output is brought down to a peak of "
                         "-0.1 dBFS instead, which makes it " +
                         reached;
    }
    return level;
}

} // namespace gorblet::run
