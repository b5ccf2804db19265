#pragma once

// The table of the command line's options.

#include "app/option_rows.h"
#include "app/options.h"

#include <vector>

namespace gorblet::app {

/// Every option, in the order of --help, bound to the fields of `o`: the
/// options that shape the run set `o.request` directly; only what the run
/// does not take is kept in `o` itself.
std::vector<Row> option_table(Options& o);

} // namespace gorblet::app
