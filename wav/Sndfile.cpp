// libsndfile's virtual-file callbacks over the program's own files.

#ifdef GORBLET_HAVE_SNDFILE

#include "wav/Sndfile.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace gorblet::wav {

namespace {

SndfileVirtualFile& virtual_file(void* user) {
    return *static_cast<SndfileVirtualFile*>(user);
}

sf_count_t file_length(void* user) {
    return virtual_file(user).length;
}

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
    SndfileVirtualFile& f = virtual_file(user);
    // SEEK_SET, like any value not named here, counts from 0. With a length of 1000, SEEK_END and
    // -10 give 990; a target below 0 leaves the position as it was, while one past the end is
    // accepted.
    const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.length : 0;
    if (base + offset < 0)
        return -1;
    f.position = base + offset;
    return f.position;
}

sf_count_t file_read(void* dst, sf_count_t count, void* user) {
    SndfileVirtualFile& f = virtual_file(user);
    if (count <= 0 || f.failure)
        return 0;
    try {
        const auto got = static_cast<sf_count_t>(
            f.read(static_cast<std::uint64_t>(f.position), dst, static_cast<std::size_t>(count)));
        f.position += got;
        return got;
    } catch (...) {
        f.failure = std::current_exception();
        return 0;
    }
}

sf_count_t file_write(const void* src, sf_count_t count, void* user) {
    SndfileVirtualFile& f = virtual_file(user);
    if (count <= 0 || f.failure || !f.write)
        return 0;
    try {
        const auto put = static_cast<sf_count_t>(
            f.write(static_cast<std::uint64_t>(f.position), src, static_cast<std::size_t>(count)));
        f.position += put;
        // Rewriting 4 bytes at the start of 1000 leaves the length at 1000; only a write that ends
        // beyond it raises it.
        f.length = std::max(f.length, f.position);
        return put;
    } catch (...) {
        f.failure = std::current_exception();
        return 0;
    }
}

sf_count_t file_tell(void* user) {
    return virtual_file(user).position;
}

// The order is fixed by SF_VIRTUAL_IO: length, seek, read, write, tell.
SF_VIRTUAL_IO file_io = {file_length, file_seek, file_read, file_write, file_tell};

} // namespace

void SndfileVirtualFile::rethrow() {
    // Clearing `failure` as it is thrown means that one failure is reported once, and later
    // callbacks do their work again.
    if (failure)
        std::rethrow_exception(std::exchange(failure, nullptr));
}

SNDFILE* sndfile_open(SndfileVirtualFile& file, int mode, SF_INFO& info) {
    // The address of `file` comes back to each callback as `user`, which virtual_file() casts
    // back.
    return sf_open_virtual(&file_io, mode, &info, &file);
}

} // namespace gorblet::wav

#endif
