#pragma once

// The command line's options, one row of a table each (option_table.cpp): the
// flag, the value's name, the help, the check of the value's text (a CLI11
// validator), the field it sets and how that field is spelt back in the
// edit list's command line. --help, parsing and that command line all come
// from the table, so that an option is added as one row.

#include "run/Run.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gorblet::app {

using namespace gorblet::run;

/// The most talkers one run mixes, and so the most inputs it takes (each
/// input is a talker at least).
inline constexpr int max_talkers = 256;
/// The most inputs talkers drawn from a pool (--draw-inputs) are drawn
/// from: each is opened and held at once, so a pool stays below the open
/// files a process has by default.
inline constexpr int max_drawn_inputs = 900;

/// A command line that cannot be run: what() is one line naming the option
/// and what it accepts.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A request of the streaming engine, which every command line runs: cut
/// to its length, as talkers mixed are (--as-session keeps the last piece
/// whole). The options' defaults are their rows' (option_table.h).
inline Request streaming_request() {
    Request request;
    request.streaming.emplace().exact_length = true;
    return request;
}

/// --shard K/N: of a batch's rows only K, K + N, K + 2N ... (from 1).
struct Shard {
    std::uint32_t index = 1;
    std::uint32_t count = 1;
};

/// What the command line asked for.
struct Options {
    /// The run: every option that shapes the output sets its field here. Its
    /// output is empty when -o was not given (see output_path()), its level
    /// -26 dBFS when more than one talker is mixed and neither --level nor
    /// --lufs was given.
    Request request = streaming_request();
    /// Empty: taken from the clock (and printed).
    std::optional<std::uint32_t> seed;
    /// --threshold as it was given, spelt back so.
    std::string threshold_text;
    /// --as-session: the file the session makes of the same answers.
    bool as_session = false;
    bool quiet = false;
    /// --bwf: every WAV file written carries a Broadcast Wave bext chunk.
    bool bwf = false;
    /// --batch: the CSV file of a batch's rows, each a run of the command
    /// line with its settings on top (app/batch.h); empty for one run.
    std::string batch;
    /// Rows of a batch made side by side; 0 for one per core.
    int jobs = 0;
    bool skip_existing = false;
    Shard shard;

    /// What --help and --version print, when one was asked for instead of
    /// a run.
    std::string short_circuit;
};

/// Reads `args` (without the program's name). Throws UsageError. With
/// --batch the options are the rows' defaults, and what a run needs (an
/// input, options that go together) is checked for each row instead.
Options parse_options(const std::vector<std::string>& args);

/// A cell of a batch's row: the option named by `column` (its long name
/// without the dashes, - written _ or -; `inputs` for the inputs, separated
/// by ;) given `text`, or for an option without a value 1 (given) or 0
/// (not given, whatever the command line says).
struct Setting {
    std::string column;
    std::string text;
};

/// The run of a batch's row: `args` (the command line's words) with the
/// row's `settings` on top, so that a setting replaces the command line's
/// value; a relative file name of a setting is taken from `folder`
/// (empty: the working folder). Throws UsageError.
Options parse_row(const std::vector<std::string>& args, const std::vector<Setting>& settings,
                  const std::string& folder);

/// The run that `settings` (each an option by its column's name, as a
/// batch's row names it) ask for over `inputs`, every value set through its
/// row and checked as the command line checks it, with the same messages,
/// and the options checked together as there; without a command line or
/// its parser. The options not named keep their rows' defaults. Throws
/// UsageError.
Options options_of(const std::vector<Setting>& settings, const std::vector<std::string>& inputs);

/// Why `text` is no value of the option `column` names (as a batch's row
/// names it), in the command line's words after the option's name ("takes
/// ..., not '50'"); empty when the option takes it. Throws UsageError when
/// `column` names no option a row may set.
std::string refusal(const std::string& column, const std::string& text);

/// Throws UsageError naming the first of `columns` that names no option a
/// row may set.
void check_columns(const std::vector<std::string>& columns);

/// The output a run of `options` writes: -o, or STEM_out.wav next to the
/// first input (a name that starts with its only dot, such as .hidden, is
/// all stem).
std::string output_path(const Options& options);

/// The number of talkers a run of `options` mixes.
int talker_count(const Options& options);

/// The command line that makes the same output again, every setting that
/// shapes it spelt out with its long name, numbers so that they read back
/// to the same value, words quoted for a POSIX shell where needed.
std::string command_line_of(const Options& options, std::uint32_t seed);

} // namespace gorblet::app
