#pragma once

// Whether a standard stream goes to a terminal, on every platform.

#include <cstdio>

namespace gorblet::app {

/// True when `stream` (stdout or stderr) is a terminal or console.
bool is_terminal(std::FILE* stream);

} // namespace gorblet::app
