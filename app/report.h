#pragma once

/// The report of a run (--report): one JSON object on one line, made from
/// the command line's options and the run's result, its keys fixed (the
/// manual's REPORT part lists them). One line each, so that runs one after
/// another make JSON lines.

#include "app/options.h"
#include "run/Run.h"

#include <cstdint>
#include <string>

namespace gorblet::app {

using namespace gorblet::run;

/// The report of the run of `options` with `seed` that made `result`,
/// without a line break at its end.
std::string report_json(const Options& options, std::uint32_t seed, const Result& result);

} // namespace gorblet::app
