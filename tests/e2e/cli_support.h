#pragma once

// What the tests of the command line share: running it, reading what it
// wrote.

#include "process.h"

#include "support/cases.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

/// Runs gorblet with `args` in `dir`, nothing on standard input.
RunResult cli(const std::filesystem::path& dir, std::vector<std::string> args,
              RunOptions options = {});

/// The run ended well: exit status 0, and its standard error if not.
void expect_success(const RunResult& r);

/// The interleaved values after the 44-byte header of a canonical file.
std::vector<std::int16_t> wav_values(const std::string& wav);

/// The bundled recording, canonical 16-bit stereo at 44100 Hz.
std::string talk();

/// One line of an edit list.
struct Row {
    int talker;
    long long out_start;
    long long frames;
    std::string source;
    long long src_start;
    double gain_db;
    /// Its rise and fall: the frames of each in the row, the whole curve's
    /// length and its frames before the row's start (after its end).
    long long fade_in = 0;
    long long fade_out = 0;
    long long in_length = 0;
    long long in_offset = 0;
    long long out_length = 0;
    long long out_offset = 0;
};

struct EditList {
    std::vector<std::string> comments; ///< without their "# "
    std::string header;
    std::vector<Row> rows;
};

EditList read_edit_list(const std::filesystem::path& path);

/// The rows of `list` that tile the output of talker `talker` (its pieces'
/// own frames), without those read on past a piece or heard again at a
/// loop's seam.
std::vector<Row> tiling_rows(const EditList& list, int talker = 1);

using testsupport::ByName;
using testsupport::case_name;

} // namespace e2e
