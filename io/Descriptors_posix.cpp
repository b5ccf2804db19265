/*
 * Loops over the raw POSIX calls until a transfer is whole, and fits them to the handle-based
 * functions that shared code calls. A read enters at read_some, which turns the handle into a
 * descriptor, runs read_fully and widens its errno value for reason_for to put into words. Errors
 * travel in an out parameter, since a later call could overwrite errno.
 */
#include "io/Descriptors_posix.h"

#include "io/Handles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace gorblet::io {

std::string reason(int error) {
    return std::strerror(error);
}

bool write_all(int fd, const void* data, std::size_t n, int& error, off_t pos) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        // A negative pos writes at the descriptor's own offset, as a pipe needs, which cannot
        // seek.
        const ssize_t done = pos < 0 ? ::write(fd, p, n) : pwrite(fd, p, n, pos);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            // A write of zero bytes sets no errno and would keep the loop going without progress,
            // so it ends as EIO.
            error = done < 0 ? errno : EIO;
            return false;
        }
        p += done;
        n -= static_cast<std::size_t>(done);
        if (pos >= 0)
            pos += done;
    }
    return true;
}

std::size_t read_fully(int fd, std::uint64_t pos, void* dst, std::size_t n, int& error) {
    auto* p = static_cast<unsigned char*>(dst);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t done = pread(fd, p + got, n - got, static_cast<off_t>(pos + got));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0) {
            error = errno;
            return SIZE_MAX;
        }
        if (done == 0)
            break;
        got += static_cast<std::size_t>(done);
    }
    return got;
}

int make_named_temp(const std::string& folder, std::string& path) {
    path = folder + ".gorblet-XXXXXX";
    // mkstemp replaces the six X's in place, so on success path holds the real name.
    return mkstemp(path.data());
}

std::size_t read_some(std::intptr_t handle, std::uint64_t pos, void* dst, std::size_t n,
                      unsigned long& error) {
    int code = 0;
    const std::size_t got = read_fully(fd_of(handle), pos, dst, n, code);
    error = static_cast<unsigned long>(code);
    return got;
}

std::string reason_for(unsigned long error) {
    return reason(static_cast<int>(error));
}

void close_handle(std::intptr_t handle) {
    close(fd_of(handle));
}

} // namespace gorblet::io
