#pragma once

#include <stdexcept>

namespace gorblet::io {

/// A file that cannot be read or written: an input, an output, a scratch
/// file, the edit list or standard output. what() names the file and the
/// reason in one line, e.g. "cannot open talk.wav: No such file or
/// directory".
class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Standard output's reader has gone: the pipe was closed at its other end
/// (EPIPE, once SIGPIPE no longer ends the program). For a stream without
/// end that is how it ends, not a failure.
class ReaderGone : public FileError {
public:
    using FileError::FileError;
};

} // namespace gorblet::io
