#pragma once

// The POSIX calls the files of Files_posix.cpp and AtomicFile_posix.cpp are
// made of: whole reads and writes that go on after a signal, and the hold on
// the signals whose handlers remove temporary names. Internal to io/.

#include "io/SignalCleanup.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include <pthread.h>
#include <sys/types.h>

namespace gorblet::io {

/// The system's words for `error`.
std::string reason(int error);

inline int fd_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

/// Writes all of `data` at `pos`, or where the file stands for a negative
/// `pos`. False with `error` set when the system refuses.
bool write_all(int fd, const void* data, std::size_t n, int& error, off_t pos = -1);

/// Reads up to `n` bytes at `pos`, fewer only at the file's end; SIZE_MAX
/// with `error` set on an error.
std::size_t read_fully(int fd, std::uint64_t pos, void* dst, std::size_t n, int& error);

/// A file made by mkstemp in `folder`, or -1 with errno set.
int make_named_temp(const std::string& folder, std::string& path);

/// Blocks the cleaned signals for a scope, so that a name and its slot come
/// and go together.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t set = cleanup_signals();
        pthread_sigmask(SIG_BLOCK, &set, &old);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old;
};

} // namespace gorblet::io
