#pragma once

// Each platform's part of the closing key wait (keywait_posix.cpp,
// keywait_windows.cpp); keywait.cpp makes wait_for_key() of them.

namespace gorblet::app {

/// True when standard input is the user's keyboard (a terminal, a console
/// window), not a pipe, a file or a null device.
bool input_is_keyboard();

/// Shows the prompt and waits for one key pressed after it, on the
/// keyboard, leaving the keyboard as it found it.
void wait_on_keyboard();

} // namespace gorblet::app
