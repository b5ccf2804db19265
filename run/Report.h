#pragma once

/// The report of a run (--report): one JSON object on one line, made from
/// the request and the run's result, its keys fixed (the manual's REPORT
/// part lists them). One line each, so that runs one after another make
/// JSON lines.

#include "run/Run.h"

#include <string>

namespace gorblet::run {

/// The report of the run of `request` (streaming, with a seed) that made
/// `result`, without a line break at its end.
std::string report_json(const Request& request, const Result& result);

} // namespace gorblet::run
