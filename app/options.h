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
    /// 0: one per input.
    int talkers = 0;
    /// -26 dBFS when more than one talker is mixed and neither it nor
    /// --lufs was given; else empty, the level left as it is.
    std::optional<double> levelDb;
    std::optional<double> lufs;
    double spread = 0;
    bool loop = false;
    double loopFadeMs = 150;
    int rateHz = 44100;
    int channels = 2;
    /// "16", "24" or "32f".
    std::string bits = "16";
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

/// The number of talkers a run of `options` mixes.
int talker_count(const Options& options);

/// The seed of talker `k` (from 1): talker 1 has the seed itself, each next
/// one the seed plus another 2654435769 (2^32 divided by the golden ratio),
/// modulo 2^32, so that no two talkers of a run share their draws.
std::uint32_t talker_seed(std::uint32_t seed, int k);

/// The command line that makes the same output again, every setting spelt
/// out.
std::string command_line_of(const Options& options, std::uint32_t seed);

/// The --help text.
std::string usage_text();

/// Parsers of single values, exposed for the tests. Each throws UsageError
/// naming `option`.
double parse_seconds(const std::string& option, const std::string& text, double max);
/// A decimal number from `lo` to `hi`; `what` says what it is ("a level in
/// dBFS").
double parse_number(const std::string& option, const std::string& text, double lo, double hi,
                    const std::string& what);
int parse_whole(const std::string& option, const std::string& text, int lo, int hi);
std::uint32_t parse_seed(const std::string& text);
/// "5", "5%" or "-30dB": the level on the 16-bit scale, truncated.
int parse_threshold(const std::string& text);
