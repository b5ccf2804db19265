// The chunk walk: finds "fmt " and "data" in whatever order and company real
// files carry them, and decides which audio can be converted. Every size in a
// file is a claim to be checked against the bytes that are really there.
// One job, the walk and its checks together.

#include "wav/WavInternal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace gorblet::wav {

namespace {

// Writers that stream (recorders, ffmpeg into a pipe) leave these in the
// size fields until they can seek back, which they sometimes never do.
constexpr std::uint32_t placeholder_max = 0xFFFFFFFF;
constexpr std::uint32_t placeholder_sound_forge = 0x7FFFF000;

// The mask limits the text to "0xFFFF", six characters and the terminator, which the 8-byte buffer
// holds.
std::string hex16(std::uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFFu);
    return text;
}

std::string hex32(std::uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

/// Four bytes that can name a chunk: printable ASCII, as every registered
/// and every invented chunk id is.
bool plausible_id(const std::uint8_t* id) {
    // The blank counts as printable so that "fmt " passes, while a zero byte fails. next_chunk
    // relies on that to tell a pad byte from the start of an id.
    return std::all_of(id, id + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

/// A chunk id for a message: trailing blanks dropped ("fmt "), anything
/// unprintable as '?'.
std::string id_text(const std::uint8_t* id) {
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += id[i] >= 0x20 && id[i] <= 0x7E ? static_cast<char>(id[i]) : '?';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string convert_hint(const std::string& name) {
    return "; convert it to 16-bit PCM first, e.g. \"ffmpeg -i " + name +
           " -c:a pcm_s16le fixed.wav\" or \"sox " + name + " -b 16 -e signed-integer fixed.wav\"";
}

// Names formats for the error message only. A null result makes parse_fmt report the bare tag
// number instead.
const char* compressed_name(std::uint16_t tag) {
    switch (tag) {
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0022:
        return "TrueSpeech";
    case 0x0031:
        return "GSM 6.10";
    case 0x0040:
        return "G.721 ADPCM";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MP3";
    case 0x00FF:
        return "AAC";
    case 0x0161:
        return "WMA";
    case 0x0162:
        return "WMA Pro";
    case 0x0163:
        return "WMA Lossless";
    case 0x2000:
        return "AC-3";
    case 0x2001:
        return "DTS";
    case 0xF1AC:
        return "FLAC";
    default:
        return nullptr;
    }
}

// Reads integers at byte offsets in the file's byte order. It keeps only the pointer and checks no
// bounds, so the buffer must outlive it and the caller must know that enough bytes were read.
class Bytes {
public:
    Bytes(const std::uint8_t* bytes, bool big_endian) : p(bytes), big(big_endian) {}
    std::uint16_t u16(std::size_t at) const {
        // The bytes 44 AC give 0xAC44 (44100) in little-endian order and 0x44AC in big-endian
        // order.
        return static_cast<std::uint16_t>(big ? (p[at] << 8) | p[at + 1]
                                              : p[at] | (p[at + 1] << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        // Each byte is widened to unsigned 32 bits first, because shifting a promoted int left by
        // 24 would reach the sign bit for bytes from 0x80 up.
        const std::uint32_t b0 = p[at], b1 = p[at + 1], b2 = p[at + 2], b3 = p[at + 3];
        return big ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                   : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    }
    std::uint64_t u64(std::size_t at) const {
        // u32 has already put the bytes within each half in order, so only the halves remain to be
        // arranged. In a big-endian file the first one, called lo here, is the high half.
        const std::uint64_t lo = u32(at), hi = u32(at + 4);
        return big ? (lo << 32) | hi : (hi << 32) | lo;
    }
    // Tags are compared byte by byte, so they read the same in either byte order.
    bool is(std::size_t at, std::string_view tag) const {
        return std::memcmp(p + at, tag.data(), tag.size()) == 0;
    }

private:
    const std::uint8_t* p;
    bool big;
};

/// The fields of a fmt chunk, and from them the decoder's format.
void parse_fmt(const std::uint8_t* chunk, std::size_t have, std::uint64_t declared, bool big_endian,
               const std::string& name, WavLayout& out) {
    // `declared` is the size the chunk claims and `have` is how many of its first 40 bytes were
    // read. Testing them in this order separates a chunk that is too small by its own account from
    // a file that ends early.
    if (declared < 16)
        throw WavError(name + " has a fmt chunk of " + std::to_string(declared) +
                       " bytes (at least 16 needed)");
    if (have < 16)
        throw WavError(name + " is cut off inside its fmt chunk");
    const Bytes b(chunk, big_endian);
    WavHeaderFields& fields = out.fields;
    fields.fmtSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, UINT32_MAX));
    fields.audioFormat = b.u16(0);
    fields.channelCount = b.u16(2);
    fields.sampleRate = b.u32(4);
    fields.byteRate = b.u32(8);
    fields.blockAlign = b.u16(12);
    fields.bitsPerSample = b.u16(14);

    // From here on `tag` is what the decoder goes by. For an extensible chunk it is replaced by
    // the sub-format, while fields.audioFormat keeps 0xFFFE as the file states it.
    std::uint16_t tag = fields.audioFormat;
    if (tag == format_tag_extensible) {
        // The extension size is looked at only when its two bytes were read. Otherwise it counts
        // as 0, which the next check refuses.
        const std::uint16_t cbSize = have >= 18 ? b.u16(16) : 0;
        if (cbSize < 22 || have < 40)
            throw WavError(name + " has a WAVE_FORMAT_EXTENSIBLE fmt chunk that is too short (" +
                           std::to_string(have) + " bytes, cbSize " + std::to_string(cbSize) +
                           "; 40 and 22 needed)");
        // The sub-format GUID is the plain format tag followed by the fixed
        // tail 00000000-0010-8000-00AA00389B71.
        static constexpr std::array<std::uint8_t, 8> guid_tail = {0x80, 0x00, 0x00, 0xAA,
                                                                  0x00, 0x38, 0x9B, 0x71};
        // The GUID starts at offset 24 with one 32-bit and two 16-bit numbers, which follow the
        // file's byte order. Its last eight bytes are plain bytes and are compared as they stand.
        const std::uint32_t data1 = b.u32(24);
        const bool standard = data1 <= 0xFFFF && b.u16(28) == 0x0000 && b.u16(30) == 0x0010 &&
                              std::equal(guid_tail.begin(), guid_tail.end(), chunk + 32);
        if (!standard)
            throw WavError(name + " uses an unknown WAVE_FORMAT_EXTENSIBLE sub-format" +
                           convert_hint(name));
        tag = static_cast<std::uint16_t>(data1);
    }

    const std::uint32_t channels = fields.channelCount;
    const std::uint32_t rate = fields.sampleRate;
    // Besides refusing odd input, this guarantees at least one channel. With the nonzero value
    // size set below, the frame size can then never be 0 when parse_layout divides by it.
    check_input_shape(name, channels, rate);

    const std::uint32_t bits = fields.bitsPerSample;
    DataFormat& f = out.format;
    f.big_endian = big_endian;
    f.channels = channels;
    f.sample_rate_hz = rate;
    // Builds the error without throwing it, so that the throw stays visible in each case below.
    const auto bad_depth = [&](const char* encoding) {
        return WavError(name + " holds " + std::to_string(bits) + "-bit " + encoding +
                        ", which gorblet cannot read" + convert_hint(name));
    };
    switch (tag) {
    case format_tag_pcm:
        // Fewer valid bits than the container (12 in 16, 20 in 24) are
        // stored left-aligned, so decoding by the container is right.
        if (bits == 0 || bits > 32)
            throw bad_depth("PCM");
        // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2 and so pcm_s16, 20 bits give 3
        // and pcm_s24. The check above keeps the result between 1 and 4, which keeps the array
        // index in range.
        f.bytes_per_value = (bits + 7) / 8;
        f.encoding = std::array{Encoding::pcm_u8, Encoding::pcm_s16, Encoding::pcm_s24,
                                Encoding::pcm_s32}[f.bytes_per_value - 1];
        break;
    case format_tag_float:
        if (bits != 32 && bits != 64)
            throw bad_depth("float");
        f.bytes_per_value = bits / 8;
        f.encoding = bits == 32 ? Encoding::float32 : Encoding::float64;
        break;
    case format_tag_alaw:
    case format_tag_mulaw:
        if (bits != 8)
            throw bad_depth(tag == format_tag_alaw ? "A-law" : "mu-law");
        f.bytes_per_value = 1;
        f.encoding = tag == format_tag_alaw ? Encoding::a_law : Encoding::mu_law;
        break;
    default:
        // Both ways out of this case throw, so the function returns only with a complete format in
        // `out`.
        if (const char* compressed = compressed_name(tag))
            throw WavError(name + " is compressed (" + compressed + "), which gorblet cannot read" +
                           convert_hint(name));
        throw WavError(name + " uses an encoding gorblet does not know (format tag " + hex16(tag) +
                       ")" + convert_hint(name));
    }
}

} // namespace

// Needs the tag at 0, the size at 4 and "WAVE" at 8, hence 12 bytes; a shorter head is no WAV
// file. The byte order passed to Bytes does not matter, as only tags are compared.
WavContainer wav_container(std::span<const std::uint8_t> head) {
    if (head.size() < 12)
        return WavContainer::none;
    const Bytes h(head.data(), false);
    if (!h.is(8, "WAVE"))
        return WavContainer::none;
    if (h.is(0, "RIFF"))
        return WavContainer::riff;
    if (h.is(0, "RIFX"))
        return WavContainer::rifx;
    if (h.is(0, "RF64") || h.is(0, "BW64"))
        return WavContainer::rf64;
    return WavContainer::none;
}

// The parameters are signed 64-bit, so a 32-bit unsigned rate from a header arrives unchanged and
// cannot turn negative.
void check_input_shape(const std::string& name, std::int64_t channels, std::int64_t rate_hz) {
    if (channels < 1 || channels > max_input_channels)
        throw WavError(name + " has " + std::to_string(channels) + " channels (1 to " +
                       std::to_string(max_input_channels) + " can be read)");
    if (rate_hz < min_input_rate_hz || rate_hz > max_input_rate_hz)
        throw WavError(name + " has a sample rate of " + std::to_string(rate_hz) + " Hz (" +
                       std::to_string(min_input_rate_hz) + " to " +
                       std::to_string(max_input_rate_hz) + " Hz can be read)");
}

std::string too_long(const std::string& name, const std::string& frames, std::uint32_t file_rate_hz,
                     std::uint64_t max_frames, std::uint32_t rate_hz) {
    // Whole minutes, rounded down: 158760000 frames at 44100 Hz are 3600 seconds, so 60 minutes,
    // shown as 1 h 0 min. The rate must not be 0.
    const std::uint64_t minutes = max_frames / rate_hz / 60;
    return name + " is too long: " + frames + " frames at " + std::to_string(file_rate_hz) +
           " Hz, and gorblet holds at most " + std::to_string(max_frames) + " frames at " +
           std::to_string(rate_hz) + " Hz (about " + std::to_string(minutes / 60) + " h " +
           std::to_string(minutes % 60) + " min)";
}

std::uint64_t converted_frames(std::uint64_t frames, std::uint32_t from_hz, std::uint32_t to_hz) {
    // Equal rates need no arithmetic, and a source rate of 0 is caught here before it can become a
    // divisor.
    if (from_hz == to_hz || from_hz == 0)
        return frames;
    // Beyond this the product might not fit in 64 bits, and no count that
    // large is of use anyway.
    if (frames > 10'000'000'000'000ull / (to_hz / from_hz + 1))
        return UINT64_MAX;
    // Rounds up so that a partial last frame still counts: 100 frames from 48000 to 44100 Hz are
    // 91.875, and (4410000 + 47999) / 48000 gives 92.
    return (frames * to_hz + from_hz - 1) / from_hz;
}

// The walk only collects: the first fmt chunk, the first data chunk and, in RF64, the ds64 sizes.
// What must hold for the file as a whole, such as both chunks being there, is checked after the
// loop, because the chunks may come in either order.
WavLayout parse_layout(gorblet::io::ByteSource& source, const std::string& name,
                       std::uint64_t max_frames, std::uint32_t rate_hz) {
    const std::uint64_t file_size = source.size();
    std::uint8_t head[12];
    // A file shorter than 12 bytes yields a short head, which wav_container answers with none.
    const std::size_t head_bytes = source.read_at(0, head, sizeof head);
    const WavContainer container = wav_container({head, head_bytes});
    if (container == WavContainer::none)
        throw WavError(name + " is not a WAV file (no RIFF/WAVE header)");
    const bool rifx = container == WavContainer::rifx;
    const bool rf64 = container == WavContainer::rf64;

    WavLayout out;
    const Bytes sizes(head, rifx);
    // This size never limits the walk, which goes by the real file size. It only helps to judge a
    // data size of 0 further down.
    out.fields.riffSize = sizes.u32(4);

    bool have_fmt = false;
    bool have_data = false;
    bool warned_fmt = false;
    bool have_ds64 = false;
    std::uint64_t ds64_data_size = 0;
    std::uint64_t declared_data = 0;
    std::uint64_t fmt_declared = 0;
    std::uint64_t fmt_available = 0;

    // Where the chunk after one of `size` bytes at `payload` starts: past its
    // pad byte when the size is odd. Some writers leave the pad byte out; the
    // walk then finds no chunk id past it, but one a byte earlier, and reads
    // on from there. A pad byte is 0, so a file that has them never looks
    // like that.
    const auto next_chunk = [&](const std::uint8_t* id, std::uint64_t payload, std::uint64_t size) {
        const std::uint64_t end = payload + size;
        // An even size needs no pad byte. An odd chunk that reaches the end of the file gives a
        // position past it, which makes the callers stop.
        if (size % 2 == 0 || end >= file_size)
            return end + (size & 1);
        // Five bytes cover both candidates: an id after the pad byte at ids + 1, and an id
        // directly at the end of the chunk at ids. For 5 bytes at payload 100 these are positions
        // 106 and 105. The padded one is tried first, and either counts only if a whole 8-byte
        // chunk header fits there.
        std::uint8_t ids[5];
        const std::size_t got = source.read_at(end, ids, sizeof ids);
        const bool padded_fits = file_size - (end + 1) >= 8 && got == 5;
        if (padded_fits && plausible_id(ids + 1))
            return end + 1;
        if (file_size - end >= 8 && got >= 4 && plausible_id(ids)) {
            out.warnings.push_back(name + ": the " + id_text(id) + " chunk of " +
                                   std::to_string(size) +
                                   " bytes has no pad byte; reading on from its end");
            return end;
        }
        // Neither place looks like a chunk id, so the rule of the format decides and the pad byte
        // is assumed.
        return end + 1;
    };

    std::uint64_t pos = 12;
    // `pos` never passes file_size, since each new position is checked against it before use.
    // Otherwise this unsigned subtraction would wrap round and the loop would go on.
    while (file_size - pos >= 8) {
        std::uint8_t header[8];
        // A short read just ends the walk; the checks after the loop decide whether enough was
        // found.
        if (source.read_at(pos, header, sizeof header) != sizeof header)
            break;
        const Bytes c(header, rifx);
        const std::uint64_t size = c.u32(4);
        const std::uint64_t payload = pos + 8;
        const std::uint64_t available = file_size - payload;

        // The ds64 chunk has to come before the data chunk to have any effect, since the data size
        // is settled as soon as that chunk is met. Only the first usable one counts.
        if (rf64 && !have_ds64 && c.is(0, "ds64")) {
            std::uint8_t ds64[24];
            if (size >= 24 && source.read_at(payload, ds64, sizeof ds64) == sizeof ds64) {
                have_ds64 = true;
                // The 64-bit data size sits at offset 8, after the RIFF size. RF64 is
                // little-endian, hence the false.
                ds64_data_size = Bytes(ds64, false).u64(8);
            }
        } else if (c.is(0, "fmt ")) {
            if (have_fmt) {
                if (!warned_fmt)
                    out.warnings.push_back(name + ": a second fmt chunk is ignored; the first "
                                                  "one counts");
                warned_fmt = true;
            } else {
                // 40 bytes hold everything up to the end of the extensible
                // sub-format; the rest of a longer chunk is never needed.
                std::uint8_t fmt[40];
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof fmt));
                // May return less than `want` when the file ends inside the chunk; parse_fmt gets
                // both the bytes read and the declared size to tell the cases apart.
                const std::size_t have = source.read_at(payload, fmt, want);
                parse_fmt(fmt, have, size, rifx, name, out);
                have_fmt = true;
                // Kept for the error after the loop, where a fmt size reaching past the end of the
                // file explains why no data chunk was found.
                fmt_declared = size;
                fmt_available = available;
            }
        } else if (c.is(0, "data") && !have_data) {
            // Only the first data chunk counts. A later one fails this branch's condition and is
            // stepped over like an unknown chunk.
            have_data = true;
            out.data_offset = payload;
            std::uint64_t declared = size;
            const std::uint32_t riffSize = out.fields.riffSize;
            // Widened before adding, since a riffSize of 0xFFFFFFFF plus 8 would wrap in 32 bits.
            const auto riff_end = static_cast<std::uint64_t>(riffSize) + 8;
            // A data size of 0 is believed unless the RIFF size looks unfinished too. A header
            // written before any audio typically says 36, so riff_end is 44, just where the
            // payload of a 44-byte header starts: the RIFF size leaves no room for the bytes that
            // do follow.
            const bool zero_placeholder =
                size == 0 && available > 0 &&
                (riffSize == 0 || riffSize == placeholder_max || riff_end <= payload);
            // In RF64 the value 0xFFFFFFFF points to the ds64 size. Without a ds64 chunk it falls
            // through to the placeholder case. That case requires the size to exceed what is
            // there, so a file that really holds so many bytes is taken at its word.
            if (rf64 && size == placeholder_max && have_ds64) {
                declared = ds64_data_size;
            } else if (((size == placeholder_max || size == placeholder_sound_forge) &&
                        size > available) ||
                       zero_placeholder) {
                out.warnings.push_back(
                    name + ": the data size is a placeholder (" +
                    (size == 0 ? std::string("0") : hex32(static_cast<std::uint32_t>(size))) +
                    ") left by a recorder that did not finish; reading the " +
                    std::to_string(available) + " bytes that follow");
                declared = available;
            }
            // Also catches a ds64 size that is too large. After this `declared` never exceeds the
            // bytes in the file, so payload + declared stays within it.
            if (declared > available) {
                out.warnings.push_back(name + ": the data chunk declares " +
                                       std::to_string(declared) + " bytes but only " +
                                       std::to_string(available) +
                                       " are there (a truncated recording?); reading those");
                declared = available;
            }
            declared_data = declared;
            // Nothing can follow such a chunk, so if no fmt chunk has come by now, the check after
            // the loop refuses the file.
            if (declared == available)
                break; // the audio runs to the end of the file
            // Steps by the settled size, not by the 32-bit field, which in RF64 may hold
            // 0xFFFFFFFF and would carry the walk past every later chunk.
            const std::uint64_t next = next_chunk(header, payload, declared);
            if (next >= file_size)
                break;
            pos = next;
            continue;
        }
        // The next chunk starts at least 8 bytes on, so the walk always moves
        // forward and ends with the file.
        const std::uint64_t next = next_chunk(header, payload, size);
        if (next >= file_size)
            break;
        pos = next;
    }

    if (!have_fmt)
        throw WavError(name + " has no fmt chunk");
    // A fmt chunk that claims the rest of the file and more hides whatever
    // follows it: the file is cut short, or its fmt size is wrong.
    if (!have_data && fmt_declared > fmt_available)
        throw WavError(name + ": the fmt chunk runs past the end of the file (" +
                       std::to_string(fmt_declared) + " bytes declared, " +
                       std::to_string(fmt_available) + " there)");
    if (!have_data)
        throw WavError(name + " has no data chunk");

    // The decoder goes by this computed size. A differing block align in the file earns a warning
    // and is otherwise ignored.
    const std::uint32_t frame_bytes = out.format.bytes_per_frame();
    if (out.fields.blockAlign != frame_bytes)
        out.warnings.push_back(name + ": the block align of " +
                               std::to_string(out.fields.blockAlign) + " is wrong; using " +
                               std::to_string(frame_bytes) + " bytes per frame");
    // Division drops a partial frame: 1003 bytes at 4 per frame make 250 frames, 3 bytes are
    // reported as left over, and data_bytes becomes 1000.
    const std::uint64_t frames = declared_data / frame_bytes;
    if (declared_data % frame_bytes != 0)
        out.warnings.push_back(name + ": the last frame is incomplete (" +
                               std::to_string(declared_data % frame_bytes) + " of " +
                               std::to_string(frame_bytes) + " bytes) and is dropped");
    out.data_bytes = frames * frame_bytes;

    // The limit applies to the frames after conversion, so a file at twice the target rate may
    // hold twice as many of its own. The message gives the file's own count.
    const std::uint64_t converted = converted_frames(frames, out.format.sample_rate_hz, rate_hz);
    if (converted > max_frames)
        throw WavError(
            too_long(name, std::to_string(frames), out.format.sample_rate_hz, max_frames, rate_hz));
#ifndef GORBLET_HAVE_SOXR
    // Without libsoxr only files already at the target rate can be taken. Refusing here reports it
    // before any audio is decoded.
    if (out.format.sample_rate_hz != rate_hz)
        throw WavError(name + " has a sample rate of " + std::to_string(out.format.sample_rate_hz) +
                       " Hz and this build of gorblet cannot resample; convert it to " +
                       std::to_string(rate_hz) + " Hz first, e.g. \"sox " + name + " -r " +
                       std::to_string(rate_hz) + " fixed.wav\"");
#endif
    return out;
}

} // namespace gorblet::wav
