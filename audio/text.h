#pragma once

// Small pieces of text that messages and file names share across the
// program's parts.

#include <optional>
#include <string>
#include <string_view>

namespace gorblet::audio {

/// `value` with one digit after the point, as the program's messages give
/// levels and durations ("-23.0", "12.5").
std::string one_decimal(double value);

/// Whether `path` ends in `extension` (given in lower case, dot included),
/// in any mix of cases: "Talk.FLAC" has ".flac".
bool has_extension(std::string_view path, std::string_view extension);

/// The shortest decimal that reads back to `value`, never with an exponent
/// ("0.1", "86400"); "nan" for what is no number.
std::string shortest_fixed(double value);

/// The shortest text that reads back to `value`, with an exponent where
/// that is shorter ("0.1", "1e+22").
std::string shortest_number(double value);

/// The whole of `text` as a decimal number without exponent ("-1.5",
/// "90", ".5"); empty for any other text or a value out of range.
std::optional<double> fixed_number(std::string_view text);

} // namespace gorblet::audio
