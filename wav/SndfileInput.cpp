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
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace gorblet::wav {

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

/// Standard error taken from libsndfile for the length of each call into
/// it: its MP3 decoder, libmpg123, prints its complaints there on its own,
/// and libsndfile offers no way to make it quiet. What it says is kept, to
/// become our warnings or to give way to our own message when the file
/// cannot be read.
class DecoderChatter {
public:
    DecoderChatter() {
#ifndef _WIN32
        file = std::tmpfile();
        saved = file != nullptr ? dup(STDERR_FILENO) : -1;
#endif
    }
    ~DecoderChatter() {
#ifndef _WIN32
        if (saved >= 0)
            close(saved);
        if (file != nullptr)
            std::fclose(file);
#endif
    }
    DecoderChatter(const DecoderChatter&) = delete;
    DecoderChatter& operator=(const DecoderChatter&) = delete;

    /// Runs `call` with standard error going to the kept text.
    template <typename Call> auto during(Call call) {
        struct Restore {
            const DecoderChatter& chatter;
            ~Restore() { chatter.restore(); }
        };
        divert();
        const Restore restore{*this};
        return call();
    }

    /// What the decoder said so far, a line each, with the place in its
    /// source and its own "warning:" taken off; each line once.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
#ifndef _WIN32
        if (file == nullptr)
            return out;
        std::string text;
        char buffer[4096];
        std::rewind(file);
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::rewind(file);
        if (ftruncate(fileno(file), 0) != 0)
            return out;
        std::set<std::string> seen;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line.starts_with('[') && line.find("] ") != std::string::npos)
                line.erase(0, line.find("] ") + 2);
            for (const char* tag : {"warning: ", "Warning: ", "error: ", "Error: ", "Note: "})
                if (line.starts_with(tag))
                    line.erase(0, std::char_traits<char>::length(tag));
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (!line.empty() && seen.insert(line).second)
                out.push_back(line);
        }
#endif
        return out;
    }

private:
    void divert() const {
#ifndef _WIN32
        if (saved >= 0) {
            std::fflush(stderr);
            dup2(fileno(file), STDERR_FILENO);
        }
#endif
    }
    void restore() const {
#ifndef _WIN32
        if (saved >= 0) {
            std::fflush(stderr);
            dup2(saved, STDERR_FILENO);
        }
#endif
    }

#ifndef _WIN32
    std::FILE* file = nullptr;
    int saved = -1;
#endif
};

/// The decoder's lines as our warnings about `path`: a few, and how many
/// more there were.
void add_notes(const std::string& path, const std::vector<std::string>& lines,
               std::vector<std::string>& notes) {
    constexpr std::size_t shown = 3;
    for (std::size_t i = 0; i < lines.size() && i < shown; ++i)
        notes.push_back(path + ": the decoder says: " + lines[i]);
    if (lines.size() > shown)
        notes.push_back(path + ": the decoder says " + std::to_string(lines.size() - shown) +
                        " more such things");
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
    SndfileInput(InputFile opened, std::uint32_t rate, std::uint64_t max_frames)
        : AudioInput(std::move(opened), rate), limit(max_frames) {
        const std::string& path = file->path();
        // The file the AudioInput opened, read by position, so that nothing
        // opens it by name again.
        io.read = [this](std::uint64_t pos, void* dst, std::size_t n) {
            return file->read_at(pos, dst, n);
        };
        io.length = static_cast<sf_count_t>(file->size());
        handle.reset(chatter.during([&] { return sndfile_open(io, SFM_READ, info); }));
        io.rethrow();
        if (!handle) {
            // Only files that are not WAV come here, so a format libsndfile
            // does not know either is one gorblet cannot read at all.
            if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
                throw WavError(path + " is not a WAV file and libsndfile cannot read it: " +
                               sndfile_reason(nullptr) +
                               " (gorblet reads WAV, FLAC, Ogg Vorbis, Opus, MP3, AIFF and the "
                               "other formats of libsndfile)");
            throw damaged(sndfile_reason(nullptr));
        }
        add_notes(path, chatter.lines(), notes);
        gorblet::wav::check_input_shape(path, info.channels, info.samplerate);
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        // MP3 has no count of its own unless an encoder wrote one in a tag;
        // libsndfile's is then a guess from the size and the bit rate.
        count_is_exact = subtype != SF_FORMAT_MPEG_LAYER_I && subtype != SF_FORMAT_MPEG_LAYER_II &&
                         subtype != SF_FORMAT_MPEG_LAYER_III && info.frames > 0 &&
                         info.frames != std::numeric_limits<sf_count_t>::max();
        if (count_is_exact &&
            gorblet::wav::converted_frames(file_frames(), file_rate_hz(), rate_hz) > limit)
            throw WavError(gorblet::wav::too_long(path, std::to_string(info.frames), file_rate_hz(),
                                                  limit, rate_hz));
        // Lossy codecs decode to float, and float stays float: rounded once,
        // as the WAV reader rounds float. Integers come left-aligned in 32
        // bits and are rounded as the WAV reader rounds 32-bit PCM, so a
        // FLAC file gives exactly the values of its WAV original.
        switch (subtype) {
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_DWVW_24:
        case SF_FORMAT_DWVW_N:
        case SF_FORMAT_ALAC_20:
        case SF_FORMAT_ALAC_24:
        case SF_FORMAT_ALAC_32:
            deep = true;
            break;
        default:
            break;
        }
        switch (subtype) {
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III:
            encoding = gorblet::wav::Encoding::float32;
            deep = true;
            break;
        case SF_FORMAT_DOUBLE:
            encoding = gorblet::wav::Encoding::float64;
            deep = true;
            break;
        default:
            encoding = gorblet::wav::Encoding::pcm_s32;
            break;
        }
        sf_command(handle.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_command(handle.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    }

    std::uint32_t file_rate_hz() const override {
        return static_cast<std::uint32_t>(info.samplerate);
    }
    std::uint64_t file_frames() const override {
        return info.frames > 0 ? static_cast<std::uint64_t>(info.frames) : 0;
    }
    std::uint32_t file_channels() const override {
        return static_cast<std::uint32_t>(info.channels);
    }
    bool deeper_than16_bits() const override { return deep; }

protected:
    void decode(const FrameBlockSink& sink) override { decode_into<std::int32_t>(sink); }
    void decode_float(const FloatBlockSink& sink) override { decode_into<float>(sink); }

private:
    struct Closer {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };

    /// Decodes into values of `Out` (16-bit values in 32 bits, or float).
    template <typename Out, typename Sink> void decode_into(const Sink& sink) {
        switch (encoding) {
        case gorblet::wav::Encoding::float32:
            decode_as<float, Out>(sink);
            break;
        case gorblet::wav::Encoding::float64:
            decode_as<double, Out>(sink);
            break;
        default:
            decode_as<std::int32_t, Out>(sink);
            break;
        }
    }

    template <typename Value, typename Out, typename Sink> void decode_as(const Sink& sink) {
        const auto channels = static_cast<std::size_t>(info.channels);
        gorblet::wav::DataFormat format;
        format.encoding = encoding;
        format.big_endian = std::endian::native == std::endian::big;
        format.channels = static_cast<std::uint32_t>(info.channels);
        format.sample_rate_hz = file_rate_hz();
        format.bytes_per_value = sizeof(Value);
        format.picked_channel = picked;

        std::unique_ptr<gorblet::wav::Resampler> resampler;
        if (file_rate_hz() != rate_hz) {
            // Without a count to trust the output is bounded only by what
            // libsoxr makes of the frames it is given, never more than their
            // converted count.
            const std::uint64_t bound =
                count_is_exact ? file_frames() : std::numeric_limits<std::uint64_t>::max();
            resampler = std::make_unique<gorblet::wav::Resampler>(file_rate_hz(), rate_hz, bound,
                                                                  file->path());
        }

        constexpr std::size_t block = decode_block_frames;
        std::vector<Value> values(block * channels);
        std::vector<Out> left(block);
        std::vector<Out> right(block);
        std::uint64_t done = 0;
        for (;;) {
            const sf_count_t got = chatter.during([&] {
                return read_frames(handle.get(), values.data(), static_cast<sf_count_t>(block));
            });
            io.rethrow();
            if (got <= 0)
                break;
            const auto count = static_cast<std::size_t>(got);
            done += count;
            // A count that was only a guess is checked here, before more of
            // a file too long to hold is decoded.
            if (gorblet::wav::converted_frames(done, file_rate_hz(), rate_hz) > limit)
                throw WavError(gorblet::wav::too_long(file->path(),
                                                      "at least " + std::to_string(done),
                                                      file_rate_hz(), limit, rate_hz));
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(values.data());
            gorblet::wav::check_finite(bytes, count, format, done - count, file->path());
            if constexpr (std::is_same_v<Out, float>)
                gorblet::wav::decode_frames_float(bytes, count, format, left.data(), right.data());
            else
                gorblet::wav::decode_frames(bytes, count, format, left.data(), right.data());
            const std::span<const Out> l(left.data(), count), r(right.data(), count);
            if (resampler)
                resampler->push(l, r, sink);
            else
                sink(l, r);
        }
        if (sf_error(handle.get()) != SF_ERR_NO_ERROR)
            throw damaged(sndfile_reason(handle.get()));
        add_notes(file->path(), chatter.lines(), notes);
        if (resampler)
            resampler->finish(sink);
    }

    /// Our one line for a file its decoder gave up on. libsndfile's words
    /// are kept where they say something about the file; the one it gives
    /// for any file its decoder cannot open speaks of pipes and of files
    /// that do not exist, and misleads.
    WavError damaged(const std::string& reason) const {
        if (reason.find("possibly a pipe") != std::string::npos)
            return WavError(file->path() + " is damaged: its decoder cannot read it");
        return WavError(file->path() + " is damaged: " + reason);
    }

    DecoderChatter chatter;
    SndfileVirtualFile io;
    std::uint64_t limit;
    SF_INFO info{};
    std::unique_ptr<SNDFILE, Closer> handle;
    gorblet::wav::Encoding encoding = gorblet::wav::Encoding::pcm_s32;
    bool count_is_exact = false;
    bool deep = false;
};

} // namespace

std::unique_ptr<AudioInput> open_with_sndfile(InputFile opened, std::uint32_t rate_hz,
                                              std::uint64_t max_frames) {
    return std::make_unique<SndfileInput>(std::move(opened), rate_hz, max_frames);
}

} // namespace gorblet::wav

#else

namespace gorblet::wav {

std::unique_ptr<AudioInput> open_with_sndfile(InputFile opened, std::uint32_t, std::uint64_t) {
    throw WavError(opened.path() +
                   " is not a WAV file (no RIFF/WAVE header), and this build of gorblet "
                   "reads no other format");
}

} // namespace gorblet::wav

#endif
