// The parts of io/Files.h that are the same on every platform, made of the
// calls of io/Handles.h.

#include "io/Files.h"

#include "io/FileError.h"
#include "io/Handles.h"

#include <cstdint>
#include <utility>

namespace gorblet::io {

// Turns the SIZE_MAX that read_some gives on an error into a FileError, so callers get a plain
// byte count; a short count means the end of the file.
std::size_t read_handle(std::intptr_t handle, std::uint64_t pos, void* dst, std::size_t n,
                        const std::string& failing) {
    unsigned long error = 0;
    const std::size_t got = read_some(handle, pos, dst, n, error);
    if (got == SIZE_MAX)
        throw FileError(failing + ": " + reason_for(error));
    return got;
}

InputFile::~InputFile() {
    if (handle != -1)
        close_handle(handle);
}

// Exchanging the handle for -1 leaves the other object's destructor nothing to close.
InputFile::InputFile(InputFile&& other) noexcept
    : name(std::move(other.name)), handle(std::exchange(other.handle, -1)), bytes(other.bytes),
      id(other.id) {}

std::size_t InputFile::read_at(std::uint64_t pos, void* dst, std::size_t n) const {
    // A position at or past the size recorded at opening reads as the end, without a system call:
    // with bytes at 100, pos 100 returns 0.
    if (pos >= bytes || n == 0)
        return 0;
    return read_handle(handle, pos, dst, n, "cannot read " + name);
}

ScratchFile::~ScratchFile() {
    if (handle != -1)
        close_handle(handle);
}

std::size_t ScratchFile::read_at(std::uint64_t pos, void* dst, std::size_t n) const {
    return read_handle(handle, pos, dst, n, "cannot read a temporary file");
}

} // namespace gorblet::io
