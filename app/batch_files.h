#pragma once

// What a batch's rows read and write, apart from running them: whether a
// row's files are there already, the folders it needs made, and the rows
// whose files would land on another's. Internal to app/ (app/batch.cpp).

#include "app/batch.h"
#include "app/options.h"
#include "run/Run.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::app {

/// A row of the batch and how it ended.
struct Job {
    std::size_t row = 0;
    int line = 0;
    std::optional<Options> options;
    /// --stats asked for (the report measures the output too).
    bool stats = false;
    RowOutcome::State state = RowOutcome::State::failed;
    std::string error;
    std::optional<Result> result;
    bool over = false;
};

/// True when every file a row writes is there, each a regular file with
/// something in it: a row cut short (or a folder in a file's place) is not
/// finished.
bool finished(const Request& request);

/// The frames of the file a skipped row left, as its reader counts them;
/// empty for one it cannot read.
std::optional<std::uint64_t> frames_of(const Request& request);

/// Makes the missing folders of every file a row writes, as mkdir -p does,
/// from the folder that exists up: never through "..", which would make a
/// folder outside the path's own. Returns why it could not, or "".
std::string make_folders(const Request& request);

/// The files a row reads: its inputs and the target it goes under.
std::vector<std::string> inputs_of(const Request& request);

/// Refuses, with its reason in `job.error`, each row whose files land on
/// another row's files or inputs, on the batch's own file or report, or on
/// an input of its own; those of rows already refused do not count.
void refuse_crossings(std::vector<Job>& jobs, const std::string& csv, const std::string& report);

/// Why the batch's own report cannot go where it is to go (onto the batch's
/// file or a row's input), or nothing.
std::string report_refusal(const Options& options, const std::vector<Job>& jobs);

} // namespace gorblet::app
