// The closing key wait on Windows: the console's own single-key read, or one
// character of standard input when it is a pipe or a file.

#include "app/keywait.h"
#include "app/keywait_platform.h"

#include "io/WindowsApi.h"

#include <iostream>

#include <conio.h>

namespace gorblet::app {

namespace {

/// True when standard input is a console window's keyboard, not a pipe, a
/// file or the NUL device (which _isatty takes for a console too).
bool stdin_is_console() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

/// Reads one key from the console. Arrows and function keys arrive as two
/// codes, a lead of 0 or 0xE0 and the key itself; both belong to one press.
void read_console_key() {
    int c = _getch();
    if (c == 0 || c == 0xE0)
        (void)_getch();
}

} // namespace

bool input_is_keyboard() {
    return stdin_is_console();
}

void wait_on_keyboard() {
    // Keys typed while the run was busy are dropped, so the prompt waits for
    // a key pressed after it was shown.
    while (_kbhit())
        read_console_key();
    std::cout << key_prompt << std::flush;
    read_console_key();
}

} // namespace gorblet::app
