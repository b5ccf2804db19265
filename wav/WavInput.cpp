/*
 * Presents a WAV file as interleaved 16-bit stereo at the rate asked for. The constructor parses
 * the layout without decoding any audio. stream() must then run first: it hands the blocks on in
 * order, sets the frame count and, for a file that needs converting, fills the scratch file. Later
 * reads by position come from that scratch file if there is one, or else from the data chunk
 * itself. Both hold four little-endian bytes a frame, so one offset calculation and one byte swap
 * serve either source.
 */
#include "wav/WavInput.h"

#include "wav/WavInternal.h"

#include <algorithm>
#include <bit>
#include <cstring>

struct WavInput::Parsed {
    gorblet_wav::WavLayout layout;
};

namespace {

constexpr bool little_endian_host = std::endian::native == std::endian::little;

/// Stored values are little-endian; on other hosts they are turned round.
void to_host(std::int16_t* values, std::size_t count) {
    if constexpr (!little_endian_host) {
        for (std::size_t i = 0; i < count; ++i) {
            // Going through unsigned keeps the right shift from dragging the sign bit in: 0x80FF
            // must become 0xFF80.
            const auto v = static_cast<std::uint16_t>(values[i]);
            values[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v >> 8 | v << 8));
        }
    }
}

} // namespace

WavInput::WavInput(const std::string& path, std::uint32_t rateHz, std::uint64_t maxFrames)
    : file(path), rate(rateHz), parsed(std::make_unique<Parsed>()) {
    gorblet_wav::FileSource source(file);
    parsed->layout = gorblet_wav::parseLayout(source, path, maxFrames, rateHz);
}

// Defined here because the unique_ptr needs the complete Parsed type to delete it, and the header
// only declares it.
WavInput::~WavInput() = default;

const std::vector<std::string>& WavInput::warnings() const {
    return parsed->layout.warnings;
}

std::uint32_t WavInput::fileRateHz() const {
    return parsed->layout.format.sampleRateHz;
}

std::uint64_t WavInput::fileFrames() const {
    return parsed->layout.frames();
}

bool WavInput::direct() const {
    const gorblet_wav::DataFormat& f = parsed->layout.format;
    return f.encoding == gorblet_wav::Encoding::pcmS16 && !f.bigEndian && f.channels == 2 &&
           f.sampleRateHz == rate;
}

void WavInput::stream(const std::function<void(std::span<const std::int16_t>)>& block,
                      const std::string& scratchFolder) {
    const gorblet_wav::WavLayout& layout = parsed->layout;
    // Large enough that the calls cost nothing, small enough for the caches.
    constexpr std::size_t block_frames = 65536;
    std::vector<std::int16_t> values(2 * block_frames);
    if (direct()) {
        const std::uint64_t frames = layout.frames();
        for (std::uint64_t done = 0; done < frames;) {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(block_frames, frames - done));
            // A frame is 4 bytes, so frame 65536 starts 262144 bytes into the data.
            if (file.readAt(layout.dataOffset + 4 * done, values.data(), 4 * count) != 4 * count)
                throw WavError("cannot read " + file.path() + ": it shrank while being read");
            to_host(values.data(), 2 * count);
            block({values.data(), 2 * count});
            done += count;
        }
        frameCount = static_cast<std::int64_t>(frames);
        return;
    }
    scratch = std::make_unique<ScratchFile>(scratchFolder);
    std::vector<std::uint8_t> bytes;
    gorblet_wav::FileSource source(file);
    gorblet_wav::decodeStream(
        source, layout, rate, file.path(),
        [&](std::span<const std::int32_t> left, std::span<const std::int32_t> right) {
            bytes.resize(4 * left.size());
            gorblet_wav::encodeFrames(left, right, bytes.data());
            // The bytes are stored before the swap to host order, since read() swaps whatever it
            // fetches.
            scratch->append(bytes.data(), bytes.size());
            values.resize(2 * left.size());
            std::memcpy(values.data(), bytes.data(), bytes.size());
            to_host(values.data(), values.size());
            block(values);
        });
    frameCount = static_cast<std::int64_t>(scratch->size() / 4);
}

void WavInput::read(std::int64_t first, std::size_t count, std::int16_t* out) const {
    const std::size_t bytes = 4 * count;
    const auto at = 4 * static_cast<std::uint64_t>(first);
    // Only stream() creates the scratch file, so on a file that needs converting an earlier call
    // would take the undecoded bytes for frames.
    const std::size_t got = scratch ? scratch->readAt(at, out, bytes)
                                    : file.readAt(parsed->layout.dataOffset + at, out, bytes);
    if (got != bytes)
        throw WavError("cannot read " + file.path() + ": it shrank while being read");
    to_host(out, 2 * count);
}
