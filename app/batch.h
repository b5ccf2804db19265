#pragma once

/// A batch: one run per row of a CSV file (--batch JOBS.csv), each row the
/// command line's options with the row's settings on top (its columns name
/// the options). Every input is read once for the whole batch (a shared
/// MaterialCache), rows run side by side, each output written atomically
/// as a single run writes it; a row that fails is one line and the others
/// go on.

#include "app/options.h"
#include "run/Run.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::app {

using namespace gorblet::run;

/// How a row of a batch ended, told in row order once it is over (for
/// --report: an object per row).
struct RowOutcome {
    enum class State { written, skipped, failed };
    /// Its number below the header, from 1, and the line it starts on.
    std::size_t row = 0;
    int line = 0;
    State state = State::failed;
    /// Why it failed, one line.
    std::string error;
    /// Its options and request, when its settings could be read; its
    /// result when it was written.
    const Options* options = nullptr;
    const Request* request = nullptr;
    std::optional<Result> result;
};

/// Runs the batch of `options` (parsed from `args`, which give every row's
/// defaults) and returns the exit status: 0 when every row taken was
/// written or skipped, 1 when one failed or the file cannot be read, 2 for
/// a file that is no CSV or names an unknown column. `report` hears of
/// every row taken, in row order.
int run_batch(const std::vector<std::string>& args, const Options& options,
              const std::function<void(const RowOutcome&)>& report = {});

/// The seed of row `row` (from 1) without a seed of its own: the batch's
/// seed plus the row's number, modulo 2^32.
std::uint32_t row_seed(std::uint32_t batch_seed, std::size_t row);

} // namespace gorblet::app
