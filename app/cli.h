#pragma once

#include "app/options.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gorblet::app {

/// gorblet as a command-line tool: reads the options in `args` (the
/// program's name left out), runs, and returns the exit status: 0 when the
/// output was written, 1 when the run failed, 2 for a usage error. Errors
/// are one line on standard error; nothing waits for a key.
int command_line(const std::vector<std::string>& args);

/// A seed from the clock, fine enough that runs started in a loop within
/// one second still differ.
std::uint32_t clock_seed();

/// The request of `options` made whole with what the command line adds to
/// the fields its options set: the output's name, the draws of `seed`, full
/// resolution, the edit list's lines on top, the report's text. `options`
/// must outlive the request's run: its report is made from them.
Request& finish_request(Options& options, std::uint32_t seed);

/// What --stats prints of `result`, without "gorblet: " and the newline.
std::string stats_text(const Result& result);

/// What a finished run shows of its material, a warning each: inputs of
/// which the silence threshold dropped most, and speech too short for the
/// output's length.
std::vector<std::string> material_warnings(const Request& request, const Result& result);

} // namespace gorblet::app
