#include "wav/WavFileForIO.h"

#include "io/Files.h"
#include "wav/WavInternal.h"

#include <algorithm>
#include <climits>

using gorblet_wav::DataFormat;
using gorblet_wav::Encoding;

int gorblet_wav::Access::readFromMemory(WavFileForIO& file, std::span<const std::uint8_t> bytes) {
    gorblet_io::MemorySource source(bytes);
    return file.readFrom(source);
}

WavFileForIO::WavFileForIO() = default;

WavFileForIO::WavFileForIO(std::string filePath, std::uint64_t maxFrameCount)
    : path(std::move(filePath)), maxFrames(maxFrameCount) {
    read();
}

void WavFileForIO::setPath(std::string filePath) {
    path = std::move(filePath);
}

void WavFileForIO::reset() {
    header = {};
    dataSize = 0;
    dataFormat = {};
    ByteBuffer().swap(data);
    readWarnings.clear();
}

int WavFileForIO::read() {
    reset();
    const InputFile file(path);
    gorblet_io::FileSource source(file);
    return readFrom(source);
}

int WavFileForIO::readFrom(gorblet_io::ByteSource& source) {
    reset();
    gorblet_wav::WavLayout layout = gorblet_wav::parseLayout(source, path, maxFrames);

    // The layout only ever points at bytes the source holds, so this
    // allocation is bounded by the file's real size.
    const auto bytes = static_cast<std::size_t>(layout.dataBytes);
    ByteBuffer buffer;
    buffer.resize(bytes);
    if (bytes > 0 && source.readAt(layout.dataOffset, buffer.data(), bytes) != bytes)
        throw WavError("cannot read " + path + ": it shrank while being read");

    header = layout.fields;
    dataSize = static_cast<std::int32_t>(std::min<std::uint64_t>(layout.dataBytes, INT32_MAX));
    data = std::move(buffer);
    dataFormat = layout.format;
    readWarnings = std::move(layout.warnings);
    return 1;
}

void WavFileForIO::export_sample(sample& target) const {
    const DataFormat& format = dataFormat;
    const std::size_t frames = format.encoding == Encoding::none || data.empty()
                                   ? 0
                                   : data.size() / format.bytesPerFrame();

    // Give the target's old frames back first: the new ones may be hours.
    target.release();
    sample::Channel left;
    sample::Channel right;
    if (frames > 0 && format.sampleRateHz != frames_per_second) {
        const auto expected = static_cast<std::size_t>(
            gorblet_wav::convertedFrames(frames, format.sampleRateHz, frames_per_second));
        left.reserve(expected);
        right.reserve(expected);
        gorblet_wav::WavLayout layout;
        layout.format = format;
        layout.dataBytes = frames * format.bytesPerFrame();
        gorblet_io::MemorySource source(data);
        gorblet_wav::decodeStream(
            source, layout, frames_per_second, path,
            [&](std::span<const std::int32_t> l, std::span<const std::int32_t> r) {
                left.insert(left.end(), l.begin(), l.end());
                right.insert(right.end(), r.begin(), r.end());
            });
    } else {
        // Straight into the channels: on hours of audio a pass through a
        // block buffer would be a whole extra copy.
        left.resize(frames);
        right.resize(frames);
        gorblet_wav::decodeFrames(data.data(), frames, format, left.data(), right.data());
    }
    target.setFrames(std::move(left), std::move(right));
}

void WavFileForIO::import_sample(sample source) {
    const auto frames = static_cast<std::uint64_t>(source.getLength());
    if (frames > max_wav_frames)
        throw WavError("cannot write " + path + ": " + std::to_string(frames) +
                       " frames are more than a WAV file holds (536870911, about 3 h 23 min)");
    const std::uint64_t bytes = frames * 4;
    ByteBuffer buffer;
    buffer.resize(static_cast<std::size_t>(bytes));
    gorblet_wav::encodeFrames(source.leftValues(), source.rightValues(), buffer.data());
    source.release();

    reset();
    header = wav_header_fields(OutputFormat{}, frames);
    dataSize = static_cast<std::int32_t>(bytes);
    data = std::move(buffer);
    dataFormat = {Encoding::pcmS16, false, 2, frames_per_second, 2};
}

void WavFileForIO::releaseData() {
    ByteBuffer().swap(data);
}

int WavFileForIO::save(bool sync) {
    if (!data.empty() && !dataFormat.isCanonical())
        throw WavError("cannot write " + path +
                       ": its audio is not 16-bit stereo at 44100 Hz (import a sample first)");
    const std::uint64_t frames = data.size() / 4;
    if (frames > max_wav_frames)
        throw WavError("cannot write " + path + ": more frames than a WAV file holds");
    // Always the canonical 44-byte header, whatever the fields of a file
    // that was read held: its fmt chunk may have been longer, its sizes
    // wrong.
    const std::vector<std::uint8_t> head = wav_header(OutputFormat{}, frames);
    AtomicFile file(path, {.sync = sync, .expectedBytes = head.size() + data.size()});
    file.write(head.data(), head.size());
    file.write(data.data(), data.size());
    file.commit();
    return 1;
}
