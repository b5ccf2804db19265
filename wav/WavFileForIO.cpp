#include "wav/WavFileForIO.h"

#include "io/Files.h"
#include "wav/WavInternal.h"

#include <algorithm>
#include <climits>

namespace gorblet::wav {

using namespace gorblet::io;

using gorblet::wav::DataFormat;
using gorblet::wav::Encoding;

// `bytes` need only live through the call, as read_from() copies the audio into a buffer of its
// own.
int gorblet::wav::Access::read_from_memory(WavFileForIO& file,
                                           std::span<const std::uint8_t> bytes) {
    gorblet::io::MemorySource source(bytes);
    return file.read_from(source);
}

WavFileForIO::WavFileForIO() = default;

// Reads at once, so construction throws when the file cannot be read.
WavFileForIO::WavFileForIO(std::string file_path, std::uint64_t max_frame_count)
    : path(std::move(file_path)), max_frames(max_frame_count) {
    read();
}

// Changes only the name: audio already loaded stays, ready to be saved under the new path.
void WavFileForIO::setPath(std::string file_path) {
    path = std::move(file_path);
}

void WavFileForIO::reset() {
    header = {};
    dataSize = 0;
    data_format = {};
    // Swapping with an empty temporary gives the memory back at once, where clearing could keep
    // the capacity.
    ByteBuffer().swap(data);
    read_warnings.clear();
}

int WavFileForIO::read() {
    // Done before the file is opened, so that a failure to open leaves no audio of an earlier read
    // behind.
    reset();
    const InputFile file(path);
    gorblet::io::FileSource source(file);
    return read_from(source);
}

int WavFileForIO::read_from(gorblet::io::ByteSource& source) {
    reset();
    gorblet::wav::WavLayout layout = gorblet::wav::parse_layout(source, path, max_frames);

    // The layout only ever points at bytes the source holds, so this
    // allocation is bounded by the file's real size.
    const auto bytes = static_cast<std::size_t>(layout.data_bytes);
    ByteBuffer buffer;
    buffer.resize(bytes);
    if (bytes > 0 && source.read_at(layout.data_offset, buffer.data(), bytes) != bytes)
        throw WavError("cannot read " + path + ": it shrank while being read");

    header = layout.fields;
    dataSize = static_cast<std::int32_t>(std::min<std::uint64_t>(layout.data_bytes, INT32_MAX));
    data = std::move(buffer);
    data_format = layout.format;
    // The session reads a float value that is not a finite number as it
    // always has (NaN as silence, an infinity held at the bound), whichever
    // engine its recording's length picks.
    data_format.finite_only = false;
    read_warnings = std::move(layout.warnings);
    return 1;
}

void WavFileForIO::export_sample(sample& target) const {
    const DataFormat& format = data_format;
    // The division drops an incomplete last frame: 10 bytes of 4-byte frames count as 2.
    const std::size_t frames = format.encoding == Encoding::none || data.empty()
                                   ? 0
                                   : data.size() / format.bytes_per_frame();

    // Give the target's old frames back first: the new ones may be hours.
    target.release();
    sample::Channel left;
    sample::Channel right;
    if (frames > 0 && format.sample_rate_hz != frames_per_second) {
        // Reserving the converted count avoids reallocation while blocks are appended, as the
        // resampler hands on no more than that.
        const auto expected = static_cast<std::size_t>(
            gorblet::wav::converted_frames(frames, format.sample_rate_hz, frames_per_second));
        left.reserve(expected);
        right.reserve(expected);
        // Just enough of a layout for decode_stream() to treat the bytes in memory like a file,
        // with the length cut to whole frames.
        gorblet::wav::WavLayout layout;
        layout.format = format;
        layout.data_bytes = frames * format.bytes_per_frame();
        gorblet::io::MemorySource source(data);
        gorblet::wav::decode_stream(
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
        gorblet::wav::decode_frames(data.data(), frames, format, left.data(), right.data());
    }
    // Set only once decoding is complete; if it throws, the target is left released.
    target.set_frames(std::move(left), std::move(right));
}

void WavFileForIO::import_sample(sample source) {
    const auto frames = static_cast<std::uint64_t>(source.getLength());
    if (frames > max_wav_frames)
        throw WavError("cannot write " + path + ": " + std::to_string(frames) +
                       " frames are more than a WAV file holds (536870911, about 3 h 23 min)");
    const std::uint64_t bytes = frames * 4;
    ByteBuffer buffer;
    buffer.resize(static_cast<std::size_t>(bytes));
    gorblet::wav::encode_frames(source.left_values(), source.right_values(), buffer.data());
    // The sample's frames are given back as soon as they are encoded. The file's own old contents
    // go only after that, so a refused import leaves them alone.
    source.release();

    reset();
    header = wav_header_fields(OutputFormat{}, frames);
    // The cast fits: 536870911 frames make 2147483644 bytes, just under INT32_MAX.
    dataSize = static_cast<std::int32_t>(bytes);
    data = std::move(buffer);
    // Must describe exactly what encode_frames() wrote, since save() checks it before writing.
    data_format = {Encoding::pcm_s16, false, 2, frames_per_second, 2};
}

// Frees only the bytes; the header and format fields stay. Exporting then gives no frames.
void WavFileForIO::release_data() {
    ByteBuffer().swap(data);
}

int WavFileForIO::save(bool sync) {
    // Bytes in another format are refused because they are written below unconverted. Empty data
    // passes whatever its format, as there is nothing to misread.
    if (!data.empty() && !data_format.is_canonical())
        throw WavError("cannot write " + path +
                       ": its audio is not 16-bit stereo at 44100 Hz (import a sample first)");
    const std::uint64_t frames = data.size() / 4;
    if (frames > max_wav_frames)
        throw WavError("cannot write " + path + ": more frames than a WAV file holds");
    // Always the canonical 44-byte header, whatever the fields of a file
    // that was read held: its fmt chunk may have been longer, its sizes
    // wrong.
    const std::vector<std::uint8_t> head = wav_header(OutputFormat{}, frames);
    AtomicFile file(path, {.sync = sync, .expected_bytes = head.size() + data.size()});
    file.write(head.data(), head.size());
    file.write(data.data(), data.size());
    file.commit();
    return 1;
}

} // namespace gorblet::wav
