#include "audio/escape.h"

#include <algorithm>

namespace gorblet::audio {

namespace {

/// The length of the character at the start of `text` when it is one to
/// show as it is; 0 when it is a control character or not UTF-8.
std::size_t shown_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                               : lead >= 0xe0 && lead <= 0xef ? 3
                               : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                              : 0;
    if (length == 0 || text.size() < length)
        return 0;
    // The second byte's range rules out overlong forms, surrogates and
    // code points beyond U+10FFFF; after a lead of C2 it rules out the C1
    // controls, of which 9B starts an escape sequence on some terminals.
    const unsigned char low = lead == 0xc2   ? 0xa0
                              : lead == 0xe0 ? 0xa0
                              : lead == 0xf0 ? 0x90
                                             : 0x80;
    const unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
    return length;
}

std::string escaped(unsigned char c) {
    switch (c) {
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        const char* hex = "0123456789abcdef";
        return {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
}

/// Appends `text` to `out`, escaping what printable() escapes and, inside
/// $'...', the quote and the backslash too.
void append_shown(std::string& out, std::string_view text, bool in_dollar_quotes) {
    while (!text.empty()) {
        const std::size_t length = shown_length(text);
        if (length == 0) {
            out += escaped(static_cast<unsigned char>(text[0]));
            text.remove_prefix(1);
            continue;
        }
        if (in_dollar_quotes && (text[0] == '\'' || text[0] == '\\'))
            out += '\\';
        out += text.substr(0, length);
        text.remove_prefix(length);
    }
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    append_shown(out, text, false);
    return out;
}

std::string shell_word(std::string_view word) {
    const bool bare = !word.empty() &&
                      word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                             "0123456789-_./%+=:,") == std::string_view::npos;
    if (bare)
        return std::string(word);
    if (printable(word) != word) {
        std::string out = "$'";
        append_shown(out, word, true);
        return out + "'";
    }
    std::string out = "'";
    for (const char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string json_string(std::string_view text) {
    const char* hex = "0123456789abcdef";
    const auto unicode = [&](unsigned char c) {
        return std::string{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
    };
    std::string out = "\"";
    while (!text.empty()) {
        const auto c = static_cast<unsigned char>(text[0]);
        std::size_t length = shown_length(text);
        if (c == '"' || c == '\\') {
            out += '\\';
        } else if (length == 0) {
            // A C1 control is well-formed UTF-8 all the same: one escape of
            // its code point, the byte after the C2.
            if (c == 0xc2 && text.size() > 1 && static_cast<unsigned char>(text[1]) >= 0x80 &&
                static_cast<unsigned char>(text[1]) <= 0x9f) {
                out += unicode(static_cast<unsigned char>(text[1]));
                text.remove_prefix(2);
                continue;
            }
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : unicode(c);
            text.remove_prefix(1);
            continue;
        }
        length = std::max<std::size_t>(length, 1);
        out += text.substr(0, length);
        text.remove_prefix(length);
    }
    return out + "\"";
}

} // namespace gorblet::audio
