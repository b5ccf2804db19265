#pragma once

// The bodies of the fuzzers, apart from libFuzzer, so that the regression
// test (tests/fuzz) runs every input ever found through exactly the same
// code with any compiler.

#include <cstdint>
#include <span>
#include <stdexcept>

namespace gorblet::fuzz {

/// An input made the program break one of its own promises; what() says
/// which. A refused file is no such thing: the reader may refuse anything.
class Broken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

/// Reads `bytes` as a WAV file from memory and decodes it, as a file on
/// disk would be; checks that every decoded value is a 16-bit value.
void check_reader(std::span<const std::uint8_t> bytes);

/// Goes on past the reader through a whole scramble on samples: pause
/// removal, the plan, the rendered result, and the streaming renderer and
/// the edit list's stretches over the same plan, checking each against
/// plain loops. `bytes` are the WAV file image as they are; the settings
/// (threshold, intelligibility, seed, a target of up to 3 s, fade, block
/// size) come from their last bytes, so that any WAV file is an input and
/// mutating its end varies the run.
void check_run(std::span<const std::uint8_t> bytes);

/// Writes `bytes` to a real file, under a name of one of the formats
/// gorblet reads, and runs the command line on it as a user would, through
/// the streaming reader of files (libsndfile for all but WAV) and run():
/// checks that it ends with 0 and its output and edit list, or with 1, one
/// line on standard error and nothing written. The settings (the name, the
/// length, talkers, FLAC or WAV, a second input) come from the last bytes.
void check_file_run(std::span<const std::uint8_t> bytes);

} // namespace gorblet::fuzz
