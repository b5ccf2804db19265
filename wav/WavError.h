#pragma once

#include <stdexcept>

/// A WAV file that cannot be read, converted or written; what() names the
/// file and the reason in one line, e.g. "cannot open talk.wav: No such file
/// or directory".
class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
