/*
 * Turns interleaved float frames into the bytes of a WAV, or hands the job to libsndfile when
 * another container is wanted. open_sink() settles the container, then joins a WavSink, which
 * knows the format, to a ByteTarget, which knows only where bytes go. Everything is appended in
 * call order: the constructor writes the header, each write its values, and the commit the pad
 * byte and the trailing chunks. The lengths in the header come from the frame count given at
 * opening and the sink does not count what it gets, so the caller must write exactly that many
 * frames before committing.
 */
#include "run/Output.h"

#include "audio/text.h"
#include "io/FileError.h"
#include "io/Files.h"
#include "scramble/Render.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace gorblet::run {

using namespace gorblet::audio;
using namespace gorblet::io;
using namespace gorblet::scramble;

// The channel count is an argument because this base class holds no format. The caller's buffer
// holds the scaled values afterwards.
void AudioSink::write_at_gain(float* values, std::size_t frames, unsigned channels, double gain) {
    for (std::size_t i = 0; i < frames * channels; ++i)
        values[i] = static_cast<float>(values[i] * gain);
    write(values, frames);
}

namespace {

/// Where the bytes go.
class ByteTarget {
public:
    virtual ~ByteTarget() = default;
    virtual void write(const void* data, std::size_t n) = 0;
    virtual void commit() = 0;
    virtual void commit_with(FileSet&) { commit(); }
};

class FileTarget : public ByteTarget {
public:
    FileTarget(const std::string& path, const AtomicFile::Options& options) : file(path, options) {}
    void write(const void* data, std::size_t n) override { file.write(data, n); }
    void commit() override { file.commit(); }
    // finish() comes before the file is handed to the set, and commit() is not called on this
    // path.
    void commit_with(FileSet& set) override {
        file.finish();
        set.add(file);
    }

private:
    AtomicFile file;
};

// Bytes leave with each write, so a commit has nothing left to do; commit_with() falls back to it
// and leaves the set untouched.
class StandardOutputTarget : public ByteTarget {
public:
    void write(const void* data, std::size_t n) override { write_standard_output(data, n); }
    void commit() override {}
};

/// The program's own WAV writer: the header first, with the exact length,
/// then the values little-endian, then the pad byte an odd chunk needs, then
/// the chunks that say what the file is.
class WavSink : public AudioSink {
public:
    // The header is built from the size of the chunks as well, so they must be final before the
    // sink is made.
    WavSink(std::unique_ptr<ByteTarget> out, const OutputFormat& f, std::uint64_t frames,
            const std::vector<std::uint8_t>& chunks = {})
        : WavSink(std::move(out), f, frames, wav_header(f, frames, chunks.size()), chunks) {}

    WavSink(std::unique_ptr<ByteTarget> out, const OutputFormat& f, std::uint64_t frames,
            const std::vector<std::uint8_t>& header, const std::vector<std::uint8_t>& chunks)
        : target(std::move(out)), format(f), data_bytes(frames * f.bytes_per_frame()),
          trailer(chunks) {
        target->write(header.data(), header.size());
    }

    void write(const float* values, std::size_t frames) override {
        encode(values, frames, bytes);
        target->write(bytes.data(), bytes.size());
    }

    bool encodes_apart() const override { return true; }

    // Takes what encode() made, in frame order; blocks encoded on several threads must still
    // arrive here one after another.
    void write_encoded(const std::vector<std::uint8_t>& encoded) override {
        target->write(encoded.data(), encoded.size());
    }

    // Touches no member but the format, which never changes, so threads may call it at once, each
    // with its own vector. write() uses the shared `bytes` instead and is for one thread at a
    // time.
    void encode(const float* values, std::size_t frames,
                std::vector<std::uint8_t>& encoded) const override {
        const std::size_t n = frames * format.channels;
        encoded.resize(n * format.bytes_per_value());
        std::uint8_t* out = encoded.data();
        switch (format.type) {
        case SampleType::pcm16: {
            // Rounded into whole values, a loop that vectorises; the hosts
            // this runs on store them little-endian already.
            auto* rounded = reinterpret_cast<std::int16_t*>(out);
            for (std::size_t i = 0; i < n; ++i)
                rounded[i] = round16(values[i]);
            break;
        }
        case SampleType::pcm24:
            for (std::size_t i = 0; i < n; ++i) {
                // Going through unsigned keeps the two's complement bits for the shifts: -2 is
                // stored as FE FF FF, and a sample of 1.0, which is 256 here, as 00 01 00.
                const auto v = static_cast<std::uint32_t>(round24(values[i]));
                out[3 * i] = static_cast<std::uint8_t>(v);
                out[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
                out[3 * i + 2] = static_cast<std::uint8_t>(v >> 16);
            }
            break;
        case SampleType::float32:
            for (std::size_t i = 0; i < n; ++i) {
                std::uint32_t v;
                // Full scale becomes 1, so 16384 is stored as 0.5. Nothing is clamped: 65536 stays
                // 2.0.
                const float f = values[i] / 32768.0f;
                std::memcpy(&v, &f, 4);
                for (int b = 0; b < 4; ++b)
                    out[4 * i + static_cast<std::size_t>(b)] =
                        static_cast<std::uint8_t>(v >> (8 * b));
            }
            break;
        }
    }

    // Bypasses encode() and takes two bytes a value whatever the format says, so only a pcm16
    // header matches it.
    void write16(const std::int16_t* values, std::size_t frames) override {
        // Stored little-endian, as the hosts this runs on are.
        target->write(values, 2 * frames * format.channels);
    }

    // The padding must reach the target before its commit. Call one of the two commits, and once,
    // as each call appends the pad byte and chunks again.
    void commit() override {
        pad();
        target->commit();
    }

    void commit_with(FileSet& set) override {
        pad();
        target->commit_with(set);
    }

private:
    /// What follows the values: the pad byte, and the chunks after them.
    void pad() {
        // Three mono frames of 24 bits make 9 bytes and need one zero. It goes before the trailer
        // because RIFF chunks start at even offsets.
        if (data_bytes % 2 != 0) {
            const std::uint8_t zero = 0;
            target->write(&zero, 1);
        }
        if (!trailer.empty())
            target->write(trailer.data(), trailer.size());
    }

    std::unique_ptr<ByteTarget> target;
    OutputFormat format;
    std::uint64_t data_bytes;
    std::vector<std::uint8_t> trailer;
    std::vector<std::uint8_t> bytes;
};

} // namespace

// One 16-bit step is 256 steps here. Full scale, 32768, would give 8388608, one more than 24 bits
// hold, and is clamped to 8388607.
std::int32_t round24(float v) {
    const double scaled = std::clamp(static_cast<double>(v) * 256.0, -8388608.0, 8388607.0);
    return static_cast<std::int32_t>(std::lrint(scaled));
}

std::int64_t max_output_frames(Container container, const OutputFormat& format) {
    if (container == Container::flac)
        return (std::int64_t{1} << 36) - 1;
    // Stereo at 16 bits, 4 bytes a frame, gives 4294967167 / 4, so 1073741791 frames.
    if (container == Container::aiff)
        return static_cast<std::int64_t>((std::uint64_t{0xFFFFFFFF} - 128) /
                                         format.bytes_per_frame());
    // The header of RF64 stays under 100 bytes, and its pad byte is one.
    constexpr std::uint64_t wav_bytes = ~std::uint64_t{0} - 128;
    // The quotient fits a signed 64-bit value because a frame has at least 2 bytes. The frame
    // limit decides for frames of 2 or 3 bytes, the byte limit from 4 bytes on.
    return std::min<std::int64_t>((std::int64_t{1} << 62) - 1,
                                  static_cast<std::int64_t>(wav_bytes / format.bytes_per_frame()));
}

std::unique_ptr<AudioSink> open_sink(const std::string& path, const OutputFormat& format,
                                     std::uint64_t frames, bool sync,
                                     const std::optional<Container>& asked,
                                     const WavChunks& chunks) {
    const Container container = container_of(path, asked);
    // The refusal is checked before anything is opened. `frames` and `chunks` go no further on
    // this branch.
    if (container != Container::wav) {
        const std::string refused = container_refusal(container, format);
        if (!refused.empty())
            throw FileError("cannot write " + (path == "-" ? "to standard output" : path) + ": " +
                            refused);
        return open_sndfile_sink(path, container, format, sync);
    }
    std::vector<std::uint8_t> trailer = wav_chunk_bytes(chunks, frames, format.rate_hz);
    if (path == "-")
        return std::make_unique<WavSink>(std::make_unique<StandardOutputTarget>(), format, frames,
                                         trailer);
    // The same parts that WavSink writes, in the same order: header, values, pad byte, trailer. A
    // change to what the sink writes must be made here too.
    const std::uint64_t bytes = wav_header(format, frames, trailer.size()).size() +
                                frames * format.bytes_per_frame() +
                                (frames * format.bytes_per_frame()) % 2 + trailer.size();
    return std::make_unique<WavSink>(
        std::make_unique<FileTarget>(path,
                                     AtomicFile::Options{.sync = sync, .expected_bytes = bytes}),
        format, frames, trailer);
}

// A frame count of 0 makes data_bytes 0, so a commit adds no pad byte, and the empty trailer adds
// nothing either.
std::unique_ptr<AudioSink> open_endless_sink(const OutputFormat& format) {
    return std::make_unique<WavSink>(std::make_unique<StandardOutputTarget>(), format, 0,
                                     wav_stream_header(format), std::vector<std::uint8_t>());
}

} // namespace gorblet::run
