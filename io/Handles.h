#pragma once

// The calls on an open file that each platform gives (Descriptors_posix.cpp,
// Files_windows.cpp) and the files' shared parts (Files.cpp) are made of.
// Internal to io/.

#include <cstddef>
#include <cstdint>
#include <string>

namespace gorblet::io {

/// Reads up to `n` bytes at `pos` without moving a shared file position,
/// fewer only at the file's end. On an error throws FileError with
/// `failing` (say "cannot read talk.wav"), a colon and the system's reason.
std::size_t read_handle(std::intptr_t handle, std::uint64_t pos, void* dst, std::size_t n,
                        const std::string& failing);

/// Closes an open file, its errors ignored: for files only read.
void close_handle(std::intptr_t handle);

// Each platform's part of read_handle: the read, SIZE_MAX with the system's
// code in `error` on an error, and the words for that code.
std::size_t read_some(std::intptr_t handle, std::uint64_t pos, void* dst, std::size_t n,
                      unsigned long& error);
std::string reason_for(unsigned long error);

} // namespace gorblet::io
