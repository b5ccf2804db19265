// The chunk walk: finds "fmt " and "data" in whatever order and company real
// files carry them, and decides which audio can be converted. Every size in a
// file is a claim to be checked against the bytes that are really there.

#include "wav/WavInternal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace gorblet_wav {
namespace {

// Writers that stream (recorders, ffmpeg into a pipe) leave these in the
// size fields until they can seek back, which they sometimes never do.
constexpr std::uint32_t placeholderMax = 0xFFFFFFFF;
constexpr std::uint32_t placeholderSoundForge = 0x7FFFF000;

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
bool plausibleId(const std::uint8_t* id) {
    return std::all_of(id, id + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

/// A chunk id for a message: trailing blanks dropped ("fmt "), anything
/// unprintable as '?'.
std::string idText(const std::uint8_t* id) {
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += id[i] >= 0x20 && id[i] <= 0x7E ? static_cast<char>(id[i]) : '?';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string convertHint(const std::string& name) {
    return "; convert it to 16-bit PCM first, e.g. \"ffmpeg -i " + name +
           " -c:a pcm_s16le fixed.wav\" or \"sox " + name + " -b 16 -e signed-integer fixed.wav\"";
}

const char* compressedName(std::uint16_t tag) {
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

class Bytes {
public:
    Bytes(const std::uint8_t* bytes, bool bigEndian) : p(bytes), big(bigEndian) {}
    std::uint16_t u16(std::size_t at) const {
        return static_cast<std::uint16_t>(big ? (p[at] << 8) | p[at + 1]
                                              : p[at] | (p[at + 1] << 8));
    }
    std::uint32_t u32(std::size_t at) const {
        const std::uint32_t b0 = p[at], b1 = p[at + 1], b2 = p[at + 2], b3 = p[at + 3];
        return big ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                   : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    }
    std::uint64_t u64(std::size_t at) const {
        const std::uint64_t lo = u32(at), hi = u32(at + 4);
        return big ? (lo << 32) | hi : (hi << 32) | lo;
    }
    bool is(std::size_t at, std::string_view tag) const {
        return std::memcmp(p + at, tag.data(), tag.size()) == 0;
    }

private:
    const std::uint8_t* p;
    bool big;
};

/// The fields of a fmt chunk, and from them the decoder's format.
void parseFmt(const std::uint8_t* chunk, std::size_t have, std::uint64_t declared, bool bigEndian,
              const std::string& name, WavLayout& out) {
    if (declared < 16)
        throw WavError(name + " has a fmt chunk of " + std::to_string(declared) +
                       " bytes (at least 16 needed)");
    if (have < 16)
        throw WavError(name + " is cut off inside its fmt chunk");
    const Bytes b(chunk, bigEndian);
    WavHeaderFields& fields = out.fields;
    fields.fmtSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(declared, UINT32_MAX));
    fields.audioFormat = b.u16(0);
    fields.channelCount = b.u16(2);
    fields.sampleRate = b.u32(4);
    fields.byteRate = b.u32(8);
    fields.blockAlign = b.u16(12);
    fields.bitsPerSample = b.u16(14);

    std::uint16_t tag = fields.audioFormat;
    if (tag == format_tag_extensible) {
        const std::uint16_t cbSize = have >= 18 ? b.u16(16) : 0;
        if (cbSize < 22 || have < 40)
            throw WavError(name + " has a WAVE_FORMAT_EXTENSIBLE fmt chunk that is too short (" +
                           std::to_string(have) + " bytes, cbSize " + std::to_string(cbSize) +
                           "; 40 and 22 needed)");
        // The sub-format GUID is the plain format tag followed by the fixed
        // tail 00000000-0010-8000-00AA00389B71.
        static constexpr std::array<std::uint8_t, 8> guidTail = {0x80, 0x00, 0x00, 0xAA,
                                                                 0x00, 0x38, 0x9B, 0x71};
        const std::uint32_t data1 = b.u32(24);
        const bool standard = data1 <= 0xFFFF && b.u16(28) == 0x0000 && b.u16(30) == 0x0010 &&
                              std::equal(guidTail.begin(), guidTail.end(), chunk + 32);
        if (!standard)
            throw WavError(name + " uses an unknown WAVE_FORMAT_EXTENSIBLE sub-format" +
                           convertHint(name));
        tag = static_cast<std::uint16_t>(data1);
    }

    const std::uint32_t channels = fields.channelCount;
    const std::uint32_t rate = fields.sampleRate;
    check_input_shape(name, channels, rate);

    const std::uint32_t bits = fields.bitsPerSample;
    DataFormat& f = out.format;
    f.bigEndian = bigEndian;
    f.channels = channels;
    f.sampleRateHz = rate;
    const auto badDepth = [&](const char* encoding) {
        return WavError(name + " holds " + std::to_string(bits) + "-bit " + encoding +
                        ", which gorblet cannot read" + convertHint(name));
    };
    switch (tag) {
    case format_tag_pcm:
        // Fewer valid bits than the container (12 in 16, 20 in 24) are
        // stored left-aligned, so decoding by the container is right.
        if (bits == 0 || bits > 32)
            throw badDepth("PCM");
        f.bytesPerValue = (bits + 7) / 8;
        f.encoding = std::array{Encoding::pcmU8, Encoding::pcmS16, Encoding::pcmS24,
                                Encoding::pcmS32}[f.bytesPerValue - 1];
        break;
    case format_tag_float:
        if (bits != 32 && bits != 64)
            throw badDepth("float");
        f.bytesPerValue = bits / 8;
        f.encoding = bits == 32 ? Encoding::float32 : Encoding::float64;
        break;
    case format_tag_alaw:
    case format_tag_mulaw:
        if (bits != 8)
            throw badDepth(tag == format_tag_alaw ? "A-law" : "mu-law");
        f.bytesPerValue = 1;
        f.encoding = tag == format_tag_alaw ? Encoding::aLaw : Encoding::muLaw;
        break;
    default:
        if (const char* compressed = compressedName(tag))
            throw WavError(name + " is compressed (" + compressed + "), which gorblet cannot read" +
                           convertHint(name));
        throw WavError(name + " uses an encoding gorblet does not know (format tag " + hex16(tag) +
                       ")" + convertHint(name));
    }
}

} // namespace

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

void check_input_shape(const std::string& name, std::int64_t channels, std::int64_t rateHz) {
    if (channels < 1 || channels > max_input_channels)
        throw WavError(name + " has " + std::to_string(channels) + " channels (1 to " +
                       std::to_string(max_input_channels) + " can be read)");
    if (rateHz < min_input_rate_hz || rateHz > max_input_rate_hz)
        throw WavError(name + " has a sample rate of " + std::to_string(rateHz) + " Hz (" +
                       std::to_string(min_input_rate_hz) + " to " +
                       std::to_string(max_input_rate_hz) + " Hz can be read)");
}

std::string too_long(const std::string& name, const std::string& frames, std::uint32_t fileRateHz,
                     std::uint64_t maxFrames, std::uint32_t rateHz) {
    const std::uint64_t minutes = maxFrames / rateHz / 60;
    return name + " is too long: " + frames + " frames at " + std::to_string(fileRateHz) +
           " Hz, and gorblet holds at most " + std::to_string(maxFrames) + " frames at " +
           std::to_string(rateHz) + " Hz (about " + std::to_string(minutes / 60) + " h " +
           std::to_string(minutes % 60) + " min)";
}

std::uint64_t convertedFrames(std::uint64_t frames, std::uint32_t fromHz, std::uint32_t toHz) {
    if (fromHz == toHz || fromHz == 0)
        return frames;
    // Beyond this the product might not fit in 64 bits, and no count that
    // large is of use anyway.
    if (frames > 10'000'000'000'000ull / (toHz / fromHz + 1))
        return UINT64_MAX;
    return (frames * toHz + fromHz - 1) / fromHz;
}

WavLayout parseLayout(gorblet_io::ByteSource& source, const std::string& name,
                      std::uint64_t maxFrames, std::uint32_t rateHz) {
    const std::uint64_t fileSize = source.size();
    std::uint8_t head[12];
    const std::size_t headBytes = source.readAt(0, head, sizeof head);
    const WavContainer container = wav_container({head, headBytes});
    if (container == WavContainer::none)
        throw WavError(name + " is not a WAV file (no RIFF/WAVE header)");
    const bool rifx = container == WavContainer::rifx;
    const bool rf64 = container == WavContainer::rf64;

    WavLayout out;
    const Bytes sizes(head, rifx);
    out.fields.riffSize = sizes.u32(4);

    bool haveFmt = false;
    bool haveData = false;
    bool warnedFmt = false;
    bool haveDs64 = false;
    std::uint64_t ds64DataSize = 0;
    std::uint64_t declaredData = 0;
    std::uint64_t fmtDeclared = 0;
    std::uint64_t fmtAvailable = 0;

    // Where the chunk after one of `size` bytes at `payload` starts: past its
    // pad byte when the size is odd. Some writers leave the pad byte out; the
    // walk then finds no chunk id past it, but one a byte earlier, and reads
    // on from there. A pad byte is 0, so a file that has them never looks
    // like that.
    const auto nextChunk = [&](const std::uint8_t* id, std::uint64_t payload, std::uint64_t size) {
        const std::uint64_t end = payload + size;
        if (size % 2 == 0 || end >= fileSize)
            return end + (size & 1);
        std::uint8_t ids[5];
        const std::size_t got = source.readAt(end, ids, sizeof ids);
        const bool paddedFits = fileSize - (end + 1) >= 8 && got == 5;
        if (paddedFits && plausibleId(ids + 1))
            return end + 1;
        if (fileSize - end >= 8 && got >= 4 && plausibleId(ids)) {
            out.warnings.push_back(name + ": the " + idText(id) + " chunk of " +
                                   std::to_string(size) +
                                   " bytes has no pad byte; reading on from its end");
            return end;
        }
        return end + 1;
    };

    std::uint64_t pos = 12;
    while (fileSize - pos >= 8) {
        std::uint8_t header[8];
        if (source.readAt(pos, header, sizeof header) != sizeof header)
            break;
        const Bytes c(header, rifx);
        const std::uint64_t size = c.u32(4);
        const std::uint64_t payload = pos + 8;
        const std::uint64_t available = fileSize - payload;

        if (rf64 && !haveDs64 && c.is(0, "ds64")) {
            std::uint8_t ds64[24];
            if (size >= 24 && source.readAt(payload, ds64, sizeof ds64) == sizeof ds64) {
                haveDs64 = true;
                ds64DataSize = Bytes(ds64, false).u64(8);
            }
        } else if (c.is(0, "fmt ")) {
            if (haveFmt) {
                if (!warnedFmt)
                    out.warnings.push_back(name + ": a second fmt chunk is ignored; the first "
                                                  "one counts");
                warnedFmt = true;
            } else {
                // 40 bytes hold everything up to the end of the extensible
                // sub-format; the rest of a longer chunk is never needed.
                std::uint8_t fmt[40];
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof fmt));
                const std::size_t have = source.readAt(payload, fmt, want);
                parseFmt(fmt, have, size, rifx, name, out);
                haveFmt = true;
                fmtDeclared = size;
                fmtAvailable = available;
            }
        } else if (c.is(0, "data") && !haveData) {
            haveData = true;
            out.dataOffset = payload;
            std::uint64_t declared = size;
            const std::uint32_t riffSize = out.fields.riffSize;
            const auto riffEnd = static_cast<std::uint64_t>(riffSize) + 8;
            const bool zeroPlaceholder =
                size == 0 && available > 0 &&
                (riffSize == 0 || riffSize == placeholderMax || riffEnd <= payload);
            if (rf64 && size == placeholderMax && haveDs64) {
                declared = ds64DataSize;
            } else if (((size == placeholderMax || size == placeholderSoundForge) &&
                        size > available) ||
                       zeroPlaceholder) {
                out.warnings.push_back(
                    name + ": the data size is a placeholder (" +
                    (size == 0 ? std::string("0") : hex32(static_cast<std::uint32_t>(size))) +
                    ") left by a recorder that did not finish; reading the " +
                    std::to_string(available) + " bytes that follow");
                declared = available;
            }
            if (declared > available) {
                out.warnings.push_back(name + ": the data chunk declares " +
                                       std::to_string(declared) + " bytes but only " +
                                       std::to_string(available) +
                                       " are there (a truncated recording?); reading those");
                declared = available;
            }
            declaredData = declared;
            if (declared == available)
                break; // the audio runs to the end of the file
            const std::uint64_t next = nextChunk(header, payload, declared);
            if (next >= fileSize)
                break;
            pos = next;
            continue;
        }
        // The next chunk starts at least 8 bytes on, so the walk always moves
        // forward and ends with the file.
        const std::uint64_t next = nextChunk(header, payload, size);
        if (next >= fileSize)
            break;
        pos = next;
    }

    if (!haveFmt)
        throw WavError(name + " has no fmt chunk");
    // A fmt chunk that claims the rest of the file and more hides whatever
    // follows it: the file is cut short, or its fmt size is wrong.
    if (!haveData && fmtDeclared > fmtAvailable)
        throw WavError(name + ": the fmt chunk runs past the end of the file (" +
                       std::to_string(fmtDeclared) + " bytes declared, " +
                       std::to_string(fmtAvailable) + " there)");
    if (!haveData)
        throw WavError(name + " has no data chunk");

    const std::uint32_t frameBytes = out.format.bytesPerFrame();
    if (out.fields.blockAlign != frameBytes)
        out.warnings.push_back(name + ": the block align of " +
                               std::to_string(out.fields.blockAlign) + " is wrong; using " +
                               std::to_string(frameBytes) + " bytes per frame");
    const std::uint64_t frames = declaredData / frameBytes;
    if (declaredData % frameBytes != 0)
        out.warnings.push_back(name + ": the last frame is incomplete (" +
                               std::to_string(declaredData % frameBytes) + " of " +
                               std::to_string(frameBytes) + " bytes) and is dropped");
    out.dataBytes = frames * frameBytes;

    const std::uint64_t converted = convertedFrames(frames, out.format.sampleRateHz, rateHz);
    if (converted > maxFrames)
        throw WavError(
            too_long(name, std::to_string(frames), out.format.sampleRateHz, maxFrames, rateHz));
#ifndef GORBLET_HAVE_SOXR
    if (out.format.sampleRateHz != rateHz)
        throw WavError(name + " has a sample rate of " + std::to_string(out.format.sampleRateHz) +
                       " Hz and this build of gorblet cannot resample; convert it to " +
                       std::to_string(rateHz) + " Hz first, e.g. \"sox " + name + " -r " +
                       std::to_string(rateHz) + " fixed.wav\"");
#endif
    return out;
}

} // namespace gorblet_wav
