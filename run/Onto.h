#pragma once

/// Babble under a target at a signal-to-noise ratio: the target placed
/// after a lead-in, the babble scaled so that the target's mean power over
/// its sound stands the SNR asked for above the babble's mean power over the
/// target's span, and the mixture written with (when asked for) the babble
/// and the target alone beside it, so that mixture = clean + noise.

#include "run/Material.h"
#include "run/Run.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace gorblet::run {

/// The SNR in dB of a target of mean power `target_power` over its sound
/// under babble of mean power `babble_power` over the target's span.
double snr_db(double target_power, double babble_power);

/// The gain that brings babble of mean power `babble_power` to `snr_db` below
/// a target of mean power `target_power`.
double babble_gain(double target_power, double babble_power, double snr_db);

/// A target read as the inputs are, and the warnings its reading gave.
struct ReadTarget {
    std::unique_ptr<Material> material;
    std::vector<std::string> warnings;
};

/// How a target is read of the inputs' `options`: as they are, but for
/// the energy of its sound, which the mixing measures.
MaterialOptions target_options(MaterialOptions options);

/// Reads the recording at `path` with target_options(`options`) on a thread
/// of its own, so that it costs no time beside the inputs' reading; get()
/// throws what reading it threw.
std::future<ReadTarget> read_target(const std::string& path, const MaterialOptions& options);

/// Mixes the babble of `request` (over `material`) under the first
/// recording of `target`, which is read as the inputs are: at the output's
/// rate, in its channels. The output lasts the lead-in, the target and the
/// lead-out; `request.length_seconds` is not read. Writes the output, the
/// files of `noise_out` and `clean_out` and the edit list, each whole or not
/// at all. Throws RunError for a target without sound, or babble silent
/// under it.
Result run_onto(const Request& request, const Material& material, const Material& target,
                Observer& observer);

/// Where an onto run in memory writes (the Python module's): the mixture,
/// and the babble as mixed when `noise` is set.
struct OntoSinks {
    AudioSink* output = nullptr;
    AudioSink* noise = nullptr;
};

/// run_onto into `sinks`, which it commits, in place of the output's files;
/// writes no edit list and no report.
Result run_onto(const Request& request, const Material& material, const Material& target,
                Observer& observer, const OntoSinks& sinks);

} // namespace gorblet::run
