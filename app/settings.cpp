#include "app/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace gorblet::app {

std::string filename;
std::string filename_in_wav;
std::string filename_out_wav;
int length_in_seconds = 0;
int intelligibility = 0;
int max_amplitude = 32767;

namespace {

std::string read_answer(std::istream& in, std::string_view question) {
    std::string word;
    if (in >> word)
        return word;
    // A stream turns a failed read (an I/O error, or no memory for an
    // endless word) into badbit; only the rest is the end of the input.
    if (in.bad())
        throw DialogueError("cannot read the " + std::string(question) + " from standard input");
    throw DialogueError("standard input ended before the " + std::string(question) + " was given");
}

} // namespace

int answer_to_int(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size() && std::isspace(static_cast<unsigned char>(word[i])))
        ++i;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        negative = word[i++] == '-';
    // Accumulate towards the negative side, which holds INT_MIN, and stop at
    // the limit: a typed "99999999999" means "as long as possible", not some
    // wrapped-around number.
    long long value = 0;
    for (; i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])); ++i) {
        value = value * 10 + (word[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

void init_stuff(std::istream& in, std::ostream& out) {
    out << "File name for wav file (omit ending '.wav'):" << std::flush;
    filename = read_answer(in, "file name");

    out << "Length of output file in seconds:" << std::flush;
    length_in_seconds = answer_to_int(read_answer(in, "length"));

    while (intelligibility < 5 || intelligibility > 12) {
        out << "Intelligibility (5-12)(5=hash,12=some recognizable words):" << std::flush;
        intelligibility = answer_to_int(read_answer(in, "intelligibility"));
    }

    filename_in_wav = filename + ".wav";
    filename_out_wav = filename + "_out.wav";
    out << "File in:" << filename_in_wav << '\n';
    out << "File out:" << filename_out_wav << '\n' << std::flush;
}

void init_stuff() {
    try {
        init_stuff(std::cin, std::cout);
    } catch (const DialogueError&) {
        // std::cin takes a read that fails at once for the end of the input,
        // and errno is no longer to be trusted by the time it reports.
        if (const int error = input_error(0))
            throw DialogueError(std::string("cannot read standard input: ") + std::strerror(error));
        throw;
    }
}

int input_error(int fd) {
    // A read of no bytes checks the descriptor and the kind of file, but
    // neither waits for input nor takes any.
    char none;
    errno = 0;
#ifdef _WIN32
    const auto got = _read(fd, &none, 0);
#else
    const auto got = read(fd, &none, 0);
#endif
    return got < 0 ? errno : 0;
}

void check_filename(std::string_view name) {
    const auto is_control = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    };
    // The system cuts a name at its first NUL: "talk.wav" NUL "x" would read
    // talk.wav and then write the output over it. Other control bytes cannot
    // be meant as part of a name, and printed raw they would drive the
    // terminal instead of showing what was typed.
    if (std::none_of(name.begin(), name.end(), is_control))
        return;
    std::string shown;
    for (char c : name) {
        if (!is_control(c)) {
            shown += c;
            continue;
        }
        static constexpr char digits[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(c);
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xF];
    }
    throw SettingsError("the file name \"" + shown + "\" holds a control character");
}

void check_length(int seconds) {
    if (seconds > max_length_in_seconds)
        throw SettingsError("a length of " + std::to_string(seconds) +
                            " seconds is more than a WAV file can hold (at most " +
                            std::to_string(max_length_in_seconds) + " seconds)");
}

} // namespace gorblet::app
