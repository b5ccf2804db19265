#pragma once

// The command line's options, one row of a table each (options.cpp): the
// flag, the value's name, the help, the check of the value's text (a CLI11
// validator), the field it sets and how that field is spelt back in the
// edit list's command line. --help, parsing and that command line all come
// from the table, so that an option is added as one row.

#include "run/run.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// The most talkers one run mixes, and so the most inputs it takes (each
/// input is a talker at least).
inline constexpr int max_talkers = 256;

/// A command line that cannot be run: what() is one line naming the option
/// and what it accepts.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A request of the streaming engine, which every command line runs.
inline Request streaming_request() {
    Request request;
    request.streaming.emplace();
    return request;
}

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
    std::string thresholdText = "auto";
    /// --as-session: the file the session makes of the same answers.
    bool asSession = false;
    bool quiet = false;

    /// What --help and --version print, when one was asked for instead of
    /// a run.
    std::string shortCircuit;
};

/// Reads `args` (without the program's name). Throws UsageError.
Options parse_options(const std::vector<std::string>& args);

/// The output a run of `options` writes: -o, or STEM_out.wav next to the
/// first input (a name that starts with its only dot, such as .hidden, is
/// all stem).
std::string output_path(const Options& options);

/// The number of talkers a run of `options` mixes.
int talker_count(const Options& options);

/// The seed of talker `k` (from 1): talker 1 has the seed itself, each next
/// one the seed plus another 2654435769 (2^32 divided by the golden ratio),
/// modulo 2^32, so that no two talkers of a run share their draws.
std::uint32_t talker_seed(std::uint32_t seed, int k);

/// The command line that makes the same output again, every setting that
/// shapes it spelt out with its long name, numbers so that they read back
/// to the same value, words quoted for a POSIX shell where needed.
std::string command_line_of(const Options& options, std::uint32_t seed);
