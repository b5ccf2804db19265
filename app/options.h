#pragma once

// The command line: what its options are, how each is read and checked.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/// A command line that cannot be run: what() is one line naming the option
/// and what it accepts.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// What the command line asked for.
struct Options {
    std::vector<std::string> inputs;
    /// Empty: STEM_out.wav next to the first input.
    std::string output;
    /// Empty: the input's duration.
    std::optional<double> lengthSeconds;
    int intelligibility = 8;
    /// Empty: taken from the clock (and printed).
    std::optional<std::uint32_t> seed;
    double fadeMs = 5;
    /// The silence threshold on the 16-bit scale, and as it was typed.
    int threshold = 1638;
    std::string thresholdText = "5%";
    std::string editList;
    bool stats = false;
    bool sync = true;
    bool quiet = false;

    /// What --help and --version print, when one was asked for instead of
    /// a run.
    std::string shortCircuit;
};

/// Reads `args` (without the program's name). Throws UsageError.
Options parse_options(const std::vector<std::string>& args);

/// The output a run of `options` writes: -o, or STEM_out.wav next to the
/// first input.
std::string output_path(const Options& options);

/// The command line that makes the same output again, every setting spelt
/// out.
std::string command_line_of(const Options& options, std::uint32_t seed);

/// The --help text.
std::string usage_text();

/// Parsers of single values, exposed for the tests. Each throws UsageError
/// naming `option`.
double parse_seconds(const std::string& option, const std::string& text, double max);
int parse_whole(const std::string& option, const std::string& text, int lo, int hi);
std::uint32_t parse_seed(const std::string& text);
/// "5", "5%" or "-30dB": the level on the 16-bit scale, truncated.
int parse_threshold(const std::string& text);
