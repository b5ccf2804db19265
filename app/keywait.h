#pragma once

namespace gorblet::app {

/// Waits for one key press before the program ends, so that a console window
/// opened just for this run stays readable. Prints "Press any key to
/// continue . . . " on standard output and a line break once a key came. On
/// a terminal it reads one key without waiting for Enter and restores the
/// terminal afterwards, also when a signal ends the run; stopped (Ctrl-Z),
/// it gives the terminal back until continued, then waits on. When standard
/// input is not a terminal it reads one character or the end of input, so
/// piped runs never hang.
void wait_for_key();

/// The prompt wait_for_key() shows, on every platform.
inline constexpr const char* key_prompt = "Press any key to continue . . . ";

} // namespace gorblet::app
