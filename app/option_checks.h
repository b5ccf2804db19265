#pragma once

// The checks of a command line across its options.

#include "app/options.h"

#include <functional>
#include <string>

namespace gorblet::app {

/// Whether the option named so was given (on the command line or in a
/// batch's row).
using Given = std::function<bool(const std::string&)>;

/// Refuses options that contradict each other or what the output can hold,
/// and fills in what follows from them (the level of a mix of talkers,
/// --as-session's settings). Throws UsageError naming the option.
void check_options(Options& o, const Given& given);

} // namespace gorblet::app
