#include "audio/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace gorblet::audio {

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

bool has_extension(std::string_view path, std::string_view extension) {
    if (path.size() < extension.size())
        return false;
    return std::equal(extension.begin(), extension.end(), path.end() - std::ssize(extension),
                      [](char want, char c) {
                          return static_cast<unsigned char>(want) ==
                                 std::tolower(static_cast<unsigned char>(c));
                      });
}

// Standard libraries without floating-point <charconv> (the WebAssembly
// build's) get the same texts from printf and strtod: the fewest digits
// that read back to the value.
#if !defined(__cpp_lib_to_chars)
namespace {

bool reads_back(const char* text, double value) {
    return std::strtod(text, nullptr) == value;
}

/// The text of the fewest significant digits (1 to 17) in `style`, "%.*e"
/// or "%.*f" (for which `digits` counts the decimals, up to every one a
/// double has).
std::string fewest(double value, const char* style, int from, int to) {
    std::string text(1200, '\0');
    for (int digits = from;; ++digits) {
        const int n = std::snprintf(text.data(), text.size(), style, digits, value);
        if (digits >= to || reads_back(text.c_str(), value))
            return text.substr(0, static_cast<std::size_t>(std::max(n, 0)));
    }
}

} // namespace
#endif

std::string shortest_fixed(double value) {
#if defined(__cpp_lib_to_chars)
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return ec == std::errc() ? std::string(text, end) : std::string("nan");
#else
    if (std::isnan(value))
        return "nan";
    return fewest(value, "%.*f", 0, 1074);
#endif
}

std::string shortest_number(double value) {
#if defined(__cpp_lib_to_chars)
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
#else
    const std::string fixed = shortest_fixed(value);
    const std::string exponent = fewest(value, "%.*e", 0, 16);
    return exponent.size() < fixed.size() ? exponent : fixed;
#endif
}

std::optional<double> fixed_number(std::string_view text) {
    double value = 0;
#if defined(__cpp_lib_to_chars)
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (ec != std::errc() || p != end)
        return std::nullopt;
#else
    // What from_chars takes: a sign of minus at most, digits with a point
    // among them or not, or a word for infinity or no number.
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const std::string_view body = text.substr(i);
    std::string lower;
    for (const char c : body)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "inf" || lower == "infinity")
        return i == 1 ? -INFINITY : INFINITY;
    if (lower == "nan")
        return NAN;
    int digits = 0;
    int points = 0;
    for (const char c : body) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && ++points == 1)
            continue;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    value = std::strtod(std::string(text).c_str(), nullptr);
    if (std::isinf(value))
        return std::nullopt;
#endif
    return value;
}

} // namespace gorblet::audio
