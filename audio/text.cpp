/*
 * Formats numbers for messages and tests how a path ends, keeping no state between calls.
 */
#include "audio/text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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
                          // tolower() is undefined for negative values other than EOF, so bytes
                          // above 0x7F must become unsigned first.
                          return static_cast<unsigned char>(want) ==
                                 std::tolower(static_cast<unsigned char>(c));
                      });
}

} // namespace gorblet::audio
