#include "wav/WavHeader.h"

#include <cassert>
#include <initializer_list>

namespace gorblet::wav {

namespace {

constexpr std::uint64_t max32 = 0xFFFFFFFF;

/// Sizes of the parts of a file around its audio.
struct Layout {
    bool extensible;
    bool floating;
    std::uint32_t fmt_bytes;
    std::uint32_t fact_bytes; // the whole fact chunk, header included
    std::uint64_t data_bytes;
    std::uint64_t riff_bytes; // what follows the RIFF size field, ds64 left out
    bool rf64;
};

Layout layout_of(const OutputFormat& format, std::uint64_t frames, std::uint64_t trailing) {
    Layout l{};
    // 24-bit PCM is WAVE_FORMAT_EXTENSIBLE, as readers expect beyond 16
    // bits, and so is PCM beyond two channels. Float keeps its plain tag,
    // which every reader takes at any channel count (sox warns about every
    // extensible float file, even ffmpeg's, and sox and libsndfile write
    // plain float themselves), with the empty extension and the fact chunk
    // that non-PCM formats carry.
    l.floating = format.type == SampleType::float32;
    l.extensible = !l.floating && (format.type == SampleType::pcm24 || format.channels > 2);
    l.fmt_bytes = l.extensible ? 40 : l.floating ? 18 : 16;
    l.fact_bytes = l.floating ? 12 : 0;
    l.data_bytes = frames * format.bytes_per_frame();
    l.riff_bytes =
        4 + (8 + l.fmt_bytes) + l.fact_bytes + 8 + l.data_bytes + (l.data_bytes & 1) + trailing;
    // RF64 keeps its true sizes in the ds64 chunk and -1 in the 32-bit
    // fields, which tells a reader to look there.
    l.rf64 = l.riff_bytes > max32;
    return l;
}

constexpr std::uint32_t ds64_chunk_bytes = 8 + 28;

/// The speaker positions an extensible fmt chunk names: front centre for
/// mono, front left and right for stereo, and none beyond: more channels
/// are a talker each (a ring of loudspeakers, a track per talker), and the
/// standard masks would name the fourth of six the LFE, which players
/// low-pass or drop.
std::uint32_t channel_mask(std::uint16_t channels) {
    return channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0;
}

class Writer {
public:
    void tag(const char* text) { bytes.insert(bytes.end(), text, text + 4); }
    void le(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    std::vector<std::uint8_t> bytes;
};

} // namespace

WavHeaderFields wav_header_fields(const OutputFormat& format, std::uint64_t frames,
                                  std::uint64_t trailing_bytes) {
    assert(format.channels >= 1 && format.channels <= max_output_channels);
    const Layout l = layout_of(format, frames, trailing_bytes);
    WavHeaderFields f;
    f.riffSize = static_cast<std::uint32_t>(l.rf64 ? max32 : l.riff_bytes);
    f.fmtSize = l.fmt_bytes;
    f.audioFormat = l.extensible ? format_tag_extensible
                    : l.floating ? format_tag_float
                                 : format_tag_pcm;
    f.channelCount = format.channels;
    f.sampleRate = format.rate_hz;
    f.byteRate = format.rate_hz * format.bytes_per_frame();
    f.blockAlign = static_cast<std::uint16_t>(format.bytes_per_frame());
    f.bitsPerSample = static_cast<std::uint16_t>(8 * format.bytes_per_value());
    return f;
}

namespace {

/// The header of wav_header(), or with `endless` that of a stream without
/// end: RIFF with every size the placeholder.
std::vector<std::uint8_t> header_of(const OutputFormat& format, std::uint64_t frames, bool endless,
                                    std::uint64_t trailing) {
    Layout l = layout_of(format, frames, trailing);
    l.rf64 = l.rf64 && !endless;
    const WavHeaderFields f = wav_header_fields(format, frames, trailing);
    const auto field32 = [&](std::uint64_t value) { return l.rf64 || endless ? max32 : value; };

    Writer w;
    w.tag(l.rf64 ? "RF64" : "RIFF");
    w.le(field32(f.riffSize), 4);
    w.tag("WAVE");
    if (l.rf64) {
        w.tag("ds64");
        w.le(ds64_chunk_bytes - 8, 4);
        w.le(l.riff_bytes + ds64_chunk_bytes, 8);
        w.le(l.data_bytes, 8);
        w.le(frames, 8);
        w.le(0, 4); // no table of other chunk sizes
    }
    w.tag("fmt ");
    w.le(f.fmtSize, 4);
    w.le(f.audioFormat, 2);
    w.le(f.channelCount, 2);
    w.le(f.sampleRate, 4);
    w.le(f.byteRate, 4);
    w.le(f.blockAlign, 2);
    w.le(f.bitsPerSample, 2);
    if (l.extensible) {
        w.le(22, 2);              // the size of the extension
        w.le(f.bitsPerSample, 2); // every bit of the container is valid
        w.le(channel_mask(format.channels), 4);
        // The sub-format GUID: the plain format tag followed by the fixed
        // tail 00000000-0010-8000-00AA00389B71.
        w.le(format_tag_pcm, 4);
        w.le(0x0000, 2);
        w.le(0x0010, 2);
        for (const int b : {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
            w.le(static_cast<std::uint64_t>(b), 1);
    }
    if (l.floating)
        w.le(0, 2); // no extension
    if (l.floating) {
        w.tag("fact");
        w.le(4, 4);
        w.le(field32(frames), 4);
    }
    w.tag("data");
    w.le(field32(l.data_bytes), 4);
    return w.bytes;
}

} // namespace

std::vector<std::uint8_t> wav_header(const OutputFormat& format, std::uint64_t frames,
                                     std::uint64_t trailing_bytes) {
    return header_of(format, frames, false, trailing_bytes);
}

std::vector<std::uint8_t> wav_stream_header(const OutputFormat& format) {
    return header_of(format, 0, true, 0);
}

} // namespace gorblet::wav
