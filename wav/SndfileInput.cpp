// Recordings in formats other than WAV, read through libsndfile where the
// build has it.

#include "wav/AudioInput.h"

#include "wav/WavError.h"

#ifdef GORBLET_HAVE_SNDFILE

#include "wav/Sndfile.h"
#include "wav/WavInternal.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

std::string sndfile_text(const char* message) {
    std::string text = message;
    if (text.starts_with("Error : "))
        text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string sndfile_reason(SNDFILE* handle) {
    return sndfile_text(sf_strerror(handle));
}

namespace {

// The same limits as the WAV reader's (wav/WavReader.cpp).
constexpr int max_channels = 64;
constexpr int min_rate_hz = 1000;
constexpr int max_rate_hz = 768000;

/// The file as libsndfile sees it: the one the AudioInput opened, read by
/// position, so that nothing opens it by name again. Reads must not throw
/// through libsndfile's C code: a failure is kept and thrown once the call
/// into libsndfile is back.
struct VirtualFile {
    const InputFile& file;
    sf_count_t position = 0;
    std::exception_ptr failure;

    void rethrow() {
        if (failure)
            std::rethrow_exception(std::exchange(failure, nullptr));
    }
};

VirtualFile& virtual_file(void* user) {
    return *static_cast<VirtualFile*>(user);
}

sf_count_t file_length(void* user) {
    return static_cast<sf_count_t>(virtual_file(user).file.size());
}

sf_count_t file_seek(sf_count_t offset, int whence, void* user) {
    VirtualFile& f = virtual_file(user);
    const sf_count_t base = whence == SEEK_CUR   ? f.position
                            : whence == SEEK_END ? file_length(user)
                                                 : 0;
    if (base + offset < 0)
        return -1;
    f.position = base + offset;
    return f.position;
}

sf_count_t file_read(void* dst, sf_count_t count, void* user) {
    VirtualFile& f = virtual_file(user);
    if (count <= 0 || f.failure)
        return 0;
    try {
        const std::size_t got = f.file.readAt(static_cast<std::uint64_t>(f.position), dst,
                                              static_cast<std::size_t>(count));
        f.position += static_cast<sf_count_t>(got);
        return static_cast<sf_count_t>(got);
    } catch (...) {
        f.failure = std::current_exception();
        return 0;
    }
}

sf_count_t file_write(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t file_tell(void* user) {
    return virtual_file(user).position;
}

SF_VIRTUAL_IO file_io = {file_length, file_seek, file_read, file_write, file_tell};

std::string too_long(const std::string& name, const std::string& frames, int fileRateHz,
                     std::uint64_t maxFrames, std::uint32_t rateHz) {
    const std::uint64_t minutes = maxFrames / rateHz / 60;
    return name + " is too long: " + frames + " frames at " + std::to_string(fileRateHz) +
           " Hz, and gorblet holds at most " + std::to_string(maxFrames) + " frames at " +
           std::to_string(rateHz) + " Hz (about " + std::to_string(minutes / 60) + " h " +
           std::to_string(minutes % 60) + " min)";
}

sf_count_t read_frames(SNDFILE* handle, std::int32_t* values, sf_count_t frames) {
    return sf_readf_int(handle, values, frames);
}
sf_count_t read_frames(SNDFILE* handle, float* values, sf_count_t frames) {
    return sf_readf_float(handle, values, frames);
}
sf_count_t read_frames(SNDFILE* handle, double* values, sf_count_t frames) {
    return sf_readf_double(handle, values, frames);
}

class SndfileInput : public AudioInput {
public:
    SndfileInput(InputFile opened, std::uint32_t rate, std::uint64_t maxFrames)
        : AudioInput(std::move(opened), rate), io{*file, 0, nullptr}, limit(maxFrames) {
        const std::string& path = name;
        handle.reset(sf_open_virtual(&file_io, SFM_READ, &info, &io));
        io.rethrow();
        if (!handle) {
            // Only files that are not WAV come here, so a format libsndfile
            // does not know either is one gorblet cannot read at all.
            if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                throw WavError(path + " is not a WAV file and libsndfile cannot read it: " +
                               sndfile_reason(nullptr) +
                               " (gorblet reads WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF and the "
                               "other formats of libsndfile)");
            throw WavError(path + ": cannot read it as audio: " + sndfile_reason(nullptr));
        }
        if (info.channels < 1 || info.channels > max_channels)
            throw WavError(path + " has " + std::to_string(info.channels) +
                           " channels (1 to 64 can be read)");
        if (info.samplerate < min_rate_hz || info.samplerate > max_rate_hz)
            throw WavError(path + " has a sample rate of " + std::to_string(info.samplerate) +
                           " Hz (1000 to 768000 Hz can be read)");
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        // MP3 has no count of its own unless an encoder wrote one in a tag;
        // libsndfile's is then a guess from the size and the bit rate.
        countIsExact = subtype != SF_FORMAT_MPEG_LAYER_I && subtype != SF_FORMAT_MPEG_LAYER_II &&
                       subtype != SF_FORMAT_MPEG_LAYER_III && info.frames > 0 &&
                       info.frames != std::numeric_limits<sf_count_t>::max();
        if (countIsExact &&
            gorblet_wav::convertedFrames(fileFrames(), fileRateHz(), rateHz) > limit)
            throw WavError(
                too_long(path, std::to_string(info.frames), info.samplerate, limit, rateHz));
        // Lossy codecs decode to float, and float stays float: rounded once,
        // as the WAV reader rounds float. Integers come left-aligned in 32
        // bits and are rounded as the WAV reader rounds 32-bit PCM, so a
        // FLAC file gives exactly the values of its WAV original.
        switch (subtype) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            encoding = gorblet_wav::Encoding::float32;
            break;
        case SF_FORMAT_DOUBLE:
            encoding = gorblet_wav::Encoding::float64;
            break;
        default:
            encoding = gorblet_wav::Encoding::pcmS32;
            break;
        }
        sf_command(handle.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_command(handle.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    }

    std::uint32_t fileRateHz() const override {
        return static_cast<std::uint32_t>(info.samplerate);
    }
    std::uint64_t fileFrames() const override {
        return info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    }

protected:
    void decode(const FrameBlockSink& sink) override {
        switch (encoding) {
        case gorblet_wav::Encoding::float32:
            decodeAs<float>(sink);
            break;
        case gorblet_wav::Encoding::float64:
            decodeAs<double>(sink);
            break;
        default:
            decodeAs<std::int32_t>(sink);
            break;
        }
    }

private:
    struct Closer {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };

    template <typename Value> void decodeAs(const FrameBlockSink& sink) {
        const auto channels = static_cast<std::size_t>(info.channels);
        gorblet_wav::DataFormat format;
        format.encoding = encoding;
        format.bigEndian = std::endian::native == std::endian::big;
        format.channels = static_cast<std::uint32_t>(info.channels);
        format.sampleRateHz = fileRateHz();
        format.bytesPerValue = sizeof(Value);

        std::unique_ptr<gorblet_wav::Resampler> resampler;
        if (fileRateHz() != rateHz) {
            // Without a count to trust the output is bounded only by what
            // libsoxr makes of the frames it is given, never more than their
            // converted count.
            const std::uint64_t bound =
                countIsExact ? fileFrames() : std::numeric_limits<std::uint64_t>::max();
            resampler = std::make_unique<gorblet_wav::Resampler>(fileRateHz(), rateHz, bound, name);
        }

        constexpr std::size_t block = 16384;
        std::vector<Value> values(block * channels);
        sample::Channel left(block);
        sample::Channel right(block);
        std::uint64_t done = 0;
        for (;;) {
            const sf_count_t got =
                read_frames(handle.get(), values.data(), static_cast<sf_count_t>(block));
            io.rethrow();
            if (got <= 0)
                break;
            const auto count = static_cast<std::size_t>(got);
            done += count;
            // A count that was only a guess is checked here, before more of
            // a file too long to hold is decoded.
            if (gorblet_wav::convertedFrames(done, fileRateHz(), rateHz) > limit)
                throw WavError(too_long(name, "at least " + std::to_string(done), info.samplerate,
                                        limit, rateHz));
            gorblet_wav::decodeFrames(reinterpret_cast<const std::uint8_t*>(values.data()), count,
                                      format, left.data(), right.data());
            const std::span<const std::int32_t> l(left.data(), count), r(right.data(), count);
            if (resampler)
                resampler->push(l, r, sink);
            else
                sink(l, r);
        }
        if (sf_error(handle.get()) != SF_ERR_NO_ERROR)
            throw WavError("cannot read " + name + ": " + sndfile_reason(handle.get()));
        if (resampler)
            resampler->finish(sink);
    }

    VirtualFile io;
    std::uint64_t limit;
    SF_INFO info{};
    std::unique_ptr<SNDFILE, Closer> handle;
    gorblet_wav::Encoding encoding = gorblet_wav::Encoding::pcmS32;
    bool countIsExact = false;
};

} // namespace

std::unique_ptr<AudioInput> open_with_sndfile(InputFile opened, std::uint32_t rateHz,
                                              std::uint64_t maxFrames) {
    return std::make_unique<SndfileInput>(std::move(opened), rateHz, maxFrames);
}

#else

std::unique_ptr<AudioInput> open_with_sndfile(InputFile opened, std::uint32_t, std::uint64_t) {
    throw WavError(opened.path() +
                   " is not a WAV file (no RIFF/WAVE header), and this build of gorblet "
                   "reads no other format");
}

#endif
