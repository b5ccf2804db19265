#pragma once

// Small pieces of text that messages and file names share across the
// program's parts.

#include <string>
#include <string_view>

namespace gorblet::audio {

/// `value` with one digit after the point, as the program's messages give
/// levels and durations ("-23.0", "12.5").
std::string one_decimal(double value);

/// Whether `path` ends in `extension` (given in lower case, dot included),
/// in any mix of cases: "Talk.FLAC" has ".flac".
bool has_extension(std::string_view path, std::string_view extension);

} // namespace gorblet::audio
