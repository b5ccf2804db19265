/*
 * Turns a recording into interleaved stereo frames, handed out once in order and afterwards by
 * position. open() chooses a reader from the file's leading bytes, then stream() or stream_float()
 * makes the single pass. Audio already in the wanted 16-bit layout is read straight from the file;
 * anything else is decoded block by block, each block going to a scratch file and to the caller.
 * That pass sets the frame count, the float flag and the scratch file, from which read() and
 * read_float() choose their source and value size.
 */
#include "wav/AudioInput.h"

#include "wav/WavInternal.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace gorblet::wav {

namespace {

constexpr bool little_endian_host = std::endian::native == std::endian::little;

/// Stored values are little-endian; on other hosts they are turned round.
void to_host(std::int16_t* values, std::size_t count) {
    if constexpr (!little_endian_host) {
        for (std::size_t i = 0; i < count; ++i) {
            // Unsigned, so that the right shift brings in zeros rather than copies of the sign
            // bit. Stored bytes 34 12 load as 0x3412 on a big-endian host; the two shifts and the
            // cast to 16 bits give 0x1234.
            const auto v = static_cast<std::uint16_t>(values[i]);
            values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> 8 | v << 8));
        }
    }
}

/// A WAV file, through the program's own reader.
class WavInput : public AudioInput {
public:
    WavInput(InputFile opened, std::uint32_t rate, std::uint64_t max_frames, bool as_session)
        : AudioInput(std::move(opened), rate) {
        // The base class has already moved `opened` into `file`, so only `file` may be used from
        // here on.
        gorblet::io::FileSource source(*file);
        layout = gorblet::wav::parse_layout(source, file->path(), max_frames, rate);
        layout.format.finite_only = !as_session;
        notes = layout.warnings;
    }

    std::uint32_t file_rate_hz() const override { return layout.format.sample_rate_hz; }
    std::uint64_t file_frames() const override { return layout.frames(); }
    std::uint32_t file_channels() const override { return layout.format.channels; }
    bool deeper_than16_bits() const override { return layout.format.deeper_than16_bits(); }

protected:
    std::int64_t direct_offset() const override {
        const gorblet::wav::DataFormat& f = layout.format;
        // Every condition must hold, because these bytes reach the caller unconverted. 16-bit
        // little-endian stereo at 44100 Hz opened at 44100 gives its data offset; opened at 48000,
        // or with channel 1 picked, it gives -1 and is decoded.
        const bool direct = f.encoding == gorblet::wav::Encoding::pcm_s16 && !f.big_endian &&
                            f.channels == 2 && f.sample_rate_hz == rate_hz && picked == 0;
        return direct ? static_cast<std::int64_t>(layout.data_offset) : -1;
    }
    void decode(const FrameBlockSink& sink) override {
        gorblet::io::FileSource source(*file);
        // Copied at decoding time, as open() sets `picked` only after the constructor has parsed
        // the layout.
        layout.format.picked_channel = picked;
        gorblet::wav::decode_stream(source, layout, rate_hz, file->path(), sink);
    }
    void decode_float(const FloatBlockSink& sink) override {
        gorblet::io::FileSource source(*file);
        layout.format.picked_channel = picked;
        gorblet::wav::decode_stream_float(source, layout, rate_hz, file->path(), sink);
    }

private:
    gorblet::wav::WavLayout layout;
};

bool is_wav(const InputFile& file) {
    std::uint8_t head[12] = {};
    const std::size_t got = file.read_at(0, head, sizeof head);
    // Only the bytes really read are judged, so a file shorter than 12 bytes is not taken to
    // include the zero padding.
    return gorblet::wav::wav_container({head, got}) != gorblet::wav::WavContainer::none;
}

} // namespace

std::unique_ptr<AudioInput> open_with_sndfile(InputFile opened, std::uint32_t rate_hz,
                                              std::uint64_t max_frames);

std::unique_ptr<AudioInput> AudioInput::open(const std::string& path, std::uint32_t rate_hz,
                                             std::uint64_t max_frames, InputReaders readers,
                                             std::uint32_t channel) {
    // Opened once and handed on, so that what is read is the file looked at.
    InputFile file(path);
    // The condition is evaluated before either branch moves `file` away. With wav_only the look at
    // the header is skipped, and a file of any other format goes to WavInput too.
    std::unique_ptr<AudioInput> input =
        readers == InputReaders::any && !is_wav(file)
            ? open_with_sndfile(std::move(file), rate_hz, max_frames)
            : std::make_unique<WavInput>(std::move(file), rate_hz, max_frames,
                                         readers == InputReaders::wav_only);
    if (channel > input->file_channels())
        throw WavError(path + " has " + std::to_string(input->file_channels()) +
                       (input->file_channels() == 1 ? " channel" : " channels") +
                       ", so no channel " + std::to_string(channel) + " to read");
    // Must be set before streaming: both direct_offset() and the decoders depend on it.
    input->picked = channel;
    return input;
}

// Members are initialised in declaration order, `name` before `file`, so the path is copied before
// `opened` is moved from.
AudioInput::AudioInput(InputFile opened, std::uint32_t rate)
    : name(opened.path()), file(std::move(opened)), rate_hz(rate) {}

// `file` stays empty here, so direct_offset() must remain -1 for such an input: a direct read
// would dereference it.
AudioInput::AudioInput(std::string audio_name, std::uint32_t rate)
    : name(std::move(audio_name)), rate_hz(rate) {}

AudioInput::~AudioInput() = default;

void AudioInput::stream(const std::function<void(std::span<const std::int16_t>)>& block,
                        const std::string& scratch_folder) {
    constexpr std::size_t block_frames = stream_block_frames;
    std::vector<std::int16_t> values(2 * block_frames);
    const std::int64_t offset = direct_offset();
    if (offset >= 0) {
        const std::uint64_t frames = file_frames();
        for (std::uint64_t done = 0; done < frames;) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, frames - done));
            // A frame takes 4 bytes: with data at offset 44, frame 1000 starts at byte 4044. A
            // short read throws, so stale buffer contents never reach `block`.
            if (file->read_at(static_cast<std::uint64_t>(offset) + 4 * done, values.data(),
                              4 * count) != 4 * count)
                throw FileError("cannot read " + name + ": it shrank while being read");
            to_host(values.data(), 2 * count);
            block({values.data(), 2 * count});
            done += count;
        }
        // Set after the last block, whereas the decoding path below raises the count before
        // handing over each block.
        frame_count = static_cast<std::int64_t>(frames);
        return;
    }
    if (keeping)
        scratch = std::make_unique<ScratchFile>(scratch_folder);
    std::vector<std::uint8_t> bytes;
    frame_count = 0;
    decode([&](std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
        bytes.resize(4 * left.size());
        gorblet::wav::encode_frames(left, right, bytes.data());
        // Scratch bytes keep the encoded order, not the host's, so read() can treat them just like
        // bytes from the file.
        if (scratch)
            scratch->append(bytes.data(), bytes.size());
        values.resize(2 * left.size());
        std::memcpy(values.data(), bytes.data(), bytes.size());
        to_host(values.data(), values.size());
        frame_count += static_cast<std::int64_t>(left.size());
        block(values);
    });
}

void AudioInput::stream_float(const std::function<void(std::span<const float>)>& block,
                              const std::string& scratch_folder) {
    // Kept in the host's own order: the scratch file is read by no one else.
    if (keeping)
        scratch = std::make_unique<ScratchFile>(scratch_folder);
    // No direct path here: even a file stream() would read in place is decoded, and read_float()
    // then relies on the scratch file.
    floats = true;
    std::vector<float> values;
    frame_count = 0;
    decode_float([&](std::span<const float> left, std::span<const float> right) {
        values.resize(2 * left.size());
        for (std::size_t i = 0; i < left.size(); ++i) {
            values[2 * i] = left[i];
            values[2 * i + 1] = right[i];
        }
        if (scratch)
            scratch->append(values.data(), values.size() * sizeof(float));
        frame_count += static_cast<std::int64_t>(left.size());
        block(values);
    });
}

void AudioInput::read_float(std::int64_t first, std::size_t count, float* out) const {
    // 16-bit values convert to float exactly and stay on the same scale: 16384 becomes 16384.0f,
    // not 0.5f.
    if (!floats) {
        std::vector<std::int16_t> values(2 * count);
        read(first, count, values.data());
        std::copy(values.begin(), values.end(), out);
        return;
    }
    // Two 4-byte floats make 8 bytes a frame, so frame 100 starts at byte 800 of the scratch file.
    const std::size_t bytes = 2 * sizeof(float) * count;
    if (scratch->read_at(2 * sizeof(float) * static_cast<std::uint64_t>(first), out, bytes) !=
        bytes)
        throw FileError("cannot read " + name + ": it shrank while being read");
}

void AudioInput::read(std::int64_t first, std::size_t count, std::int16_t* out) const {
    assert(!floats);
    const std::size_t bytes = 4 * count;
    const auto at = 4 * static_cast<std::uint64_t>(first);
    const std::int64_t offset = direct_offset();
    // The scratch file, if there is one, holds frames from byte 0; otherwise the position is
    // counted from the data offset, which must not be -1.
    const std::size_t got =
        scratch ? scratch->read_at(at, out, bytes)
                : file->read_at(static_cast<std::uint64_t>(offset) + at, out, bytes);
    if (got != bytes)
        throw FileError("cannot read " + name + ": it shrank while being read");
    to_host(out, 2 * count);
}

} // namespace gorblet::wav
