#pragma once

#include "io/FileError.h"

namespace gorblet::wav {

using namespace gorblet::io;

/// An audio file whose content cannot be read, converted or written: not a
/// WAV file, a format or a size the program cannot take. A kind of
/// FileError, so that whoever reports file failures reports these too;
/// what() names the file and the reason in one line.
class WavError : public FileError {
public:
    using FileError::FileError;
};

} // namespace gorblet::wav
