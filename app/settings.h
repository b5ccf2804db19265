#pragma once

#include "audio/units.h"

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>

namespace gorblet::app {

using namespace gorblet::audio;

// The run settings: process-wide, filled once by the dialogue and read-only
// afterwards.

// Their names (and init_stuff's) are the console program's own long-standing
// names, kept as they have always been.

/// Base name of the input as typed, without ".wav".
extern std::string filename;
/// `filename` + ".wav", read from the working directory.
extern std::string filename_in_wav;
/// `filename` + "_out.wav", written to the working directory.
extern std::string filename_out_wav;
/// Requested output length in seconds; 0 or below gives an output without
/// audio frames.
extern int length_in_seconds;
/// Longest piece in 40 ms chunks; 5 to 12 once the dialogue has run.
extern int intelligibility;
/// Full scale of a 16-bit value; never asked, the silence test's reference.
extern int max_amplitude;

/// The longest output a WAV data chunk can hold, with room for the one piece
/// of 12 chunks the assembly may add past the target: 536870911 frames in
/// all.
inline constexpr int max_length_in_seconds =
    static_cast<int>((max_wav_frames - 12 * chunk_frames) / frames_per_second);
static_assert(max_length_in_seconds == 12173);

/// The dialogue could not finish: standard input ended, or could not be
/// read, before every answer was given.
class DialogueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// A run setting the program cannot work with.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Asks for the file name, the length and the intelligibility (until it is 5
/// to 12) on `out`, reading one whitespace-delimited word per answer from
/// `in`, then fills the run settings and echoes both file names. Throws
/// DialogueError when `in` ends first.
void init_stuff(std::istream& in, std::ostream& out);
/// The dialogue on the console. A standard input that cannot be read at all
/// is reported with its reason instead of as the end of the input.
void init_stuff();

/// Why descriptor `fd` cannot be read (closed, not open for reading, a
/// folder) as an errno value, found without reading anything; 0 when it can,
/// so that a stream that ended on it met the real end of the input.
int input_error(int fd);

/// The value of a numeric answer as atoi reads it: leading blanks skipped, an
/// optional sign, the leading digits, 0 when there are none. Saturates at
/// the int range instead of overflowing.
int answer_to_int(std::string_view word);

/// Throws SettingsError when a length of `seconds` is more than a WAV file
/// can hold.
void check_length(int seconds);

/// Throws SettingsError when the file name `name` holds a control character
/// (a byte below 0x20, or 0x7F); the message shows each of them as \xHH.
void check_filename(std::string_view name);

} // namespace gorblet::app
