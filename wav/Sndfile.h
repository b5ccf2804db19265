#pragma once

// What the code that reads other formats and the code that writes FLAC, both
// through libsndfile, share; only for builds that have libsndfile.

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace gorblet::wav {

/// A message of libsndfile's as the end of one of ours: without the
/// "Error : " that some of them start with and the full stop they end with.
std::string sndfile_text(const char* message);

/// libsndfile's message about `handle`, or about the open that failed for
/// null, as sndfile_text() gives it.
std::string sndfile_reason(SNDFILE* handle);

/// A file that libsndfile reads, or writes and seeks in, through the
/// program's own files rather than by name: `read` and `write` move bytes at
/// a position, fewer than asked only at the end, and throw on a failure.
/// Nothing may throw through libsndfile's C code, so the first failure is
/// kept, every later call does nothing, and rethrow() throws it once the
/// call into libsndfile is back.
struct SndfileVirtualFile {
    std::function<std::size_t(std::uint64_t pos, void* dst, std::size_t n)> read;
    /// Empty for a file that is only read.
    std::function<std::size_t(std::uint64_t pos, const void* src, std::size_t n)> write;
    sf_count_t length = 0;
    sf_count_t position = 0;
    std::exception_ptr failure;

    void rethrow();
};

/// Opens `file` in libsndfile with `mode` (SFM_READ or SFM_WRITE), `info`
/// read or given as sf_open_virtual takes it; null when libsndfile refuses
/// (sndfile_reason(nullptr) says why). `file` must outlive the handle.
SNDFILE* sndfile_open(SndfileVirtualFile& file, int mode, SF_INFO& info);

} // namespace gorblet::wav
