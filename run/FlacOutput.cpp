// FLAC outputs, written through libsndfile where the build has it.

#include "run/Output.h"

#include "wav/WavError.h"

#ifdef GORBLET_HAVE_SNDFILE

#include "scramble/Render.h"
#include "wav/Files.h"
#include "wav/Sndfile.h"

#include <sndfile.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace gorblet_run {
namespace {

/// The output's temporary file as libsndfile sees it. Every write is ours,
/// so a failure is known even where libsndfile drops it (the encoder's last
/// frames and the STREAMINFO it seeks back to fill in go out on closing,
/// whose errors libsndfile does not report).
struct VirtualFile {
    int fd = -1;
    /// A device or FIFO, which takes bytes in order only.
    bool sequential = false;
    sf_count_t position = 0;
    sf_count_t length = 0;
    int error = 0;
};

VirtualFile& virtual_file(void* user) {
    return *static_cast<VirtualFile*>(user);
}

sf_count_t file_length(void* user) {
    return virtual_file(user).length;
}

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
    VirtualFile& f = virtual_file(user);
    const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.length : 0;
    if (base + offset < 0)
        return -1;
    f.position = base + offset;
    return f.position;
}

sf_count_t file_read(void* dst, sf_count_t count, void* user) {
    VirtualFile& f = virtual_file(user);
    auto* p = static_cast<unsigned char*>(dst);
    sf_count_t got = 0;
    while (got < count && f.error == 0 && !f.sequential) {
        const ssize_t done = pread(f.fd, p + got, static_cast<std::size_t>(count - got),
                                   static_cast<off_t>(f.position));
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            f.error = errno;
        if (done <= 0)
            break;
        got += done;
        f.position += done;
    }
    return got;
}

sf_count_t file_write(const void* src, sf_count_t count, void* user) {
    VirtualFile& f = virtual_file(user);
    const auto* p = static_cast<const unsigned char*>(src);
    sf_count_t put = 0;
    if (f.sequential) {
        // What goes back over bytes already gone is the header filled in on
        // closing (the length, the checksum), which a stream does without,
        // as from a pipe.
        put = std::clamp<sf_count_t>(f.length - f.position, 0, count);
        f.position += put;
        if (put < count && f.position != f.length)
            f.error = ESPIPE;
    }
    while (put < count && f.error == 0) {
        const auto n = static_cast<std::size_t>(count - put);
        const ssize_t done = f.sequential
                                 ? ::write(f.fd, p + put, n)
                                 : pwrite(f.fd, p + put, n, static_cast<off_t>(f.position));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            f.error = done < 0 ? errno : EIO;
            break;
        }
        put += done;
        f.position += done;
        f.length = std::max(f.length, f.position);
    }
    return put;
}

sf_count_t file_tell(void* user) {
    return virtual_file(user).position;
}

SF_VIRTUAL_IO file_io = {file_length, file_seek, file_read, file_write, file_tell};

/// libsndfile encodes into the output's temporary file, which stays the
/// AtomicFile's: renamed into place on commit, gone on any failure. The
/// values are rounded here, as the WAV writer rounds them, and handed over
/// as integers, so that a FLAC file holds exactly the values of the WAV file
/// of the same run, whatever libsndfile would make of floats.
class FlacSink : public AudioSink {
public:
    FlacSink(const std::string& path, const OutputFormat& f, bool sync)
        : file(path, AtomicFile::Options{.sync = sync, .expectedBytes = 0}), format(f) {
        // The command line refuses 32-bit float for FLAC before a run.
        assert(format.type != SampleType::float32);
        target.fd = file.descriptor();
        target.sequential = file.streams();
        SF_INFO info{};
        info.samplerate = static_cast<int>(format.rateHz);
        info.channels = format.channels;
        info.format = SF_FORMAT_FLAC |
                      (format.type == SampleType::pcm24 ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
        handle.reset(sf_open_virtual(&file_io, SFM_WRITE, &info, &target));
        if (!handle)
            fail(sndfile_reason(nullptr));
    }

    void write(const float* values, std::size_t frames) override {
        const std::size_t n = frames * format.channels;
        ints.resize(n);
        // Left-aligned in 32 bits, the layout sf_writef_int takes.
        if (format.type == SampleType::pcm24) {
            for (std::size_t i = 0; i < n; ++i)
                ints[i] = round24(values[i]) * 256;
        } else {
            for (std::size_t i = 0; i < n; ++i)
                ints[i] = std::int32_t{round16(values[i])} * 65536;
        }
        put(frames);
    }

    void write16(const std::int16_t* values, std::size_t frames) override {
        assert(format.type == SampleType::pcm16);
        const std::size_t n = frames * format.channels;
        ints.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            ints[i] = std::int32_t{values[i]} * 65536;
        put(frames);
    }

    void commit() override {
        const std::string pending =
            sf_error(handle.get()) != SF_ERR_NO_ERROR ? sndfile_reason(handle.get()) : "";
        const int closed = sf_close(handle.release());
        if (target.error != 0)
            fail(std::strerror(target.error));
        if (!pending.empty())
            fail(pending);
        if (closed != 0)
            fail(sndfile_text(sf_error_number(closed)));
        file.commit();
    }

private:
    struct Closer {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };

    void put(std::size_t frames) {
        const auto count = static_cast<sf_count_t>(frames);
        const bool wrote = sf_writef_int(handle.get(), ints.data(), count) == count;
        if (target.error != 0)
            fail(std::strerror(target.error));
        if (!wrote)
            fail(sndfile_reason(handle.get()));
    }

    [[noreturn]] void fail(const std::string& reason) const {
        throw WavError("cannot write " + file.target() + ": " + reason);
    }

    AtomicFile file;
    OutputFormat format;
    VirtualFile target;
    std::unique_ptr<SNDFILE, Closer> handle; // closed before the file goes
    std::vector<std::int32_t> ints;
};

} // namespace

bool flac_supported() {
    return true;
}

std::unique_ptr<AudioSink> open_flac_sink(const std::string& path, const OutputFormat& format,
                                          std::uint64_t, bool sync) {
    return std::make_unique<FlacSink>(path, format, sync);
}

} // namespace gorblet_run

#else

namespace gorblet_run {

bool flac_supported() {
    return false;
}

std::unique_ptr<AudioSink> open_flac_sink(const std::string& path, const OutputFormat&,
                                          std::uint64_t, bool) {
    throw WavError("cannot write " + path + ": this build of gorblet writes WAV files only");
}

} // namespace gorblet_run

#endif
