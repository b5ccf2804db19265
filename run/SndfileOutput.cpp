// Outputs other than WAV (FLAC, Ogg Vorbis, Opus, MP3, AIFF), written
// through libsndfile where the build has it.

#include "run/Output.h"

#include "io/FileError.h"

#ifdef GORBLET_HAVE_SNDFILE

#include "io/Files.h"
#include "scramble/Render.h"
#include "wav/Sndfile.h"

#include <sndfile.h>

#include <cassert>
#include <string>
#include <vector>

namespace gorblet::run {

using namespace gorblet::io;
using namespace gorblet::scramble;
using namespace gorblet::wav;

namespace {

/// The major format and subtype libsndfile writes `container` in, of
/// values of `type` where the container has a choice.
int sndfile_format(Container container, SampleType type) {
    const int pcm = type == SampleType::pcm24     ? SF_FORMAT_PCM_24
                    : type == SampleType::float32 ? SF_FORMAT_FLOAT
                                                  : SF_FORMAT_PCM_16;
    switch (container) {
    case Container::vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Container::opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case Container::mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    case Container::aiff:
        return SF_FORMAT_AIFF | pcm;
    case Container::flac:
    case Container::wav:
        break;
    }
    return SF_FORMAT_FLAC | pcm;
}

/// libsndfile encodes into the output's temporary file, which stays the
/// AtomicFile's: renamed into place on commit, gone on any failure. Whole
/// numbers are rounded here, as the WAV writer rounds them, and handed over
/// as integers, so that a FLAC or AIFF file holds exactly the values of the
/// WAV file of the same run, whatever libsndfile would make of floats; the
/// lossy codecs and float AIFF take the floats at full scale 1.
class SndfileSink : public AudioSink {
public:
    SndfileSink(const std::string& path, Container container, const OutputFormat& f, bool sync)
        : file(path == "-" ? std::string("/dev/stdout") : path,
               AtomicFile::Options{.sync = sync, .expected_bytes = 0}),
          format(f), floats(is_lossy(container) || format.type == SampleType::float32) {
        assert(container_refusal(container, format).empty());
        // Every write is ours, so a failure is known even where libsndfile
        // drops it (the encoder's last frames and the STREAMINFO it seeks
        // back to fill in go out on closing, whose errors libsndfile does
        // not report).
        target.read = [this](std::uint64_t pos, void* dst, std::size_t n) -> std::size_t {
            // A device or FIFO cannot be read back; libsndfile goes on
            // without, as from a pipe.
            return file.streams() ? 0 : file.read_at(pos, dst, n);
        };
        target.write = [this](std::uint64_t pos, const void* src, std::size_t n) {
            if (!file.streams()) {
                file.write_at(pos, src, n);
                return n;
            }
            // What goes back over bytes already gone is the header filled in
            // on closing (the length, the checksum), which a stream does
            // without, as from a pipe.
            const std::size_t skip =
                pos < streamed
                    ? static_cast<std::size_t>(std::min<std::uint64_t>(streamed - pos, n))
                    : 0;
            if (skip < n && pos + skip != streamed)
                fail("a device or FIFO cannot be written out of order");
            file.write(static_cast<const unsigned char*>(src) + skip, n - skip);
            streamed += n - skip;
            return n;
        };
        SF_INFO info{};
        info.samplerate = static_cast<int>(format.rate_hz);
        info.channels = format.channels;
        info.format = sndfile_format(container, format.type);
        handle.reset(sndfile_open(target, SFM_WRITE, info));
        target.rethrow();
        if (!handle)
            fail(sndfile_reason(nullptr));
    }

    void write(const float* values, std::size_t frames) override {
        const std::size_t n = frames * format.channels;
        if (floats) {
            put_floats(values, frames);
            return;
        }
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
        if (floats) {
            put_floats(values, frames);
            return;
        }
        ints.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            ints[i] = std::int32_t{values[i]} * 65536;
        put(frames);
    }

    void commit() override {
        close_encoder();
        file.commit();
    }

    void commit_with(FileSet& set) override {
        close_encoder();
        file.finish();
        set.add(file);
    }

private:
    void close_encoder() {
        const std::string pending =
            sf_error(handle.get()) != SF_ERR_NO_ERROR ? sndfile_reason(handle.get()) : "";
        const int closed = sf_close(handle.release());
        target.rethrow();
        if (!pending.empty())
            fail(pending);
        if (closed != 0)
            fail(sndfile_text(sf_error_number(closed)));
    }

    struct Closer {
        void operator()(SNDFILE* s) const { sf_close(s); }
    };

    /// Values on the 16-bit scale, of either type, as floats at full scale 1.
    template <typename Value> void put_floats(const Value* values, std::size_t frames) {
        scaled.resize(frames * format.channels);
        for (std::size_t i = 0; i < scaled.size(); ++i)
            scaled[i] = static_cast<float>(values[i]) / 32768.0f;
        const auto count = static_cast<sf_count_t>(frames);
        const bool wrote = sf_writef_float(handle.get(), scaled.data(), count) == count;
        target.rethrow();
        if (!wrote)
            fail(sndfile_reason(handle.get()));
    }

    void put(std::size_t frames) {
        const auto count = static_cast<sf_count_t>(frames);
        const bool wrote = sf_writef_int(handle.get(), ints.data(), count) == count;
        target.rethrow();
        if (!wrote)
            fail(sndfile_reason(handle.get()));
    }

    [[noreturn]] void fail(const std::string& reason) const {
        throw FileError("cannot write " + file.target() + ": " + reason);
    }

    AtomicFile file;
    OutputFormat format;
    SndfileVirtualFile target;
    std::uint64_t streamed = 0;              // bytes gone to a device or FIFO
    std::unique_ptr<SNDFILE, Closer> handle; // closed before the file goes
    bool floats;
    std::vector<std::int32_t> ints;
    std::vector<float> scaled;
};

} // namespace

std::unique_ptr<AudioSink> open_sndfile_sink(const std::string& path, Container container,
                                             const OutputFormat& format, bool sync) {
    return std::make_unique<SndfileSink>(path, container, format, sync);
}

} // namespace gorblet::run

#else

namespace gorblet::run {

using namespace gorblet::io;

std::unique_ptr<AudioSink> open_sndfile_sink(const std::string& path, Container,
                                             const OutputFormat&, bool) {
    throw FileError("cannot write " + path + ": this build of gorblet writes WAV files only");
}

} // namespace gorblet::run

#endif
