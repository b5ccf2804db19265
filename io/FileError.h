#pragma once

#include <stdexcept>

/// A file that cannot be read or written: an input, an output, a scratch
/// file, the edit list or standard output. what() names the file and the
/// reason in one line, e.g. "cannot open talk.wav: No such file or
/// directory".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
