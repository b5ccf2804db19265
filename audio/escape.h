#pragma once

// File names as the program shows them: in its messages, where a name must
// not move the cursor, change colours or break the line, and in the command
// lines it writes, which a shell must read back to the same name.

#include <string>
#include <string_view>

namespace gorblet::audio {

/// `text` with each control character (C0, DEL and C1) and each byte that
/// does not belong to a well-formed UTF-8 character written as an escape:
/// \n, \r, \t, or \x and two hex digits. Everything else, backslashes and
/// letters of every script included, stays as it is.
std::string printable(std::string_view text);

/// `word` as a POSIX shell reads it back to the same bytes: bare when it
/// holds only letters, digits and -_./%+=:, (and is not empty); in single
/// quotes otherwise; and in $'...' with the escapes of printable() when it
/// holds a character that printable() escapes, so that it stays on one line
/// (bash, zsh, ksh and POSIX.1-2024 shells read $'...').
std::string shell_word(std::string_view word);

/// `text` as a JSON string, quotes included: the quote, the backslash and
/// every control character (C0, DEL and C1) as \uXXXX escapes (\n, \r and
/// \t as such), well-formed UTF-8 as it is, and each byte that is not part
/// of well-formed UTF-8 as the \u00XX escape of that byte read as Latin-1.
std::string json_string(std::string_view text);

} // namespace gorblet::audio
