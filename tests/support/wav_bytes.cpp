/*
 * Builds WAV files from the inside out: integers and text become bytes, bytes become chunk bodies,
 * bodies become chunks, and chunks are wrapped in the RIFF header. Each builder returns a fresh
 * byte vector, so they nest freely and in any order. Sizes are worked out from the content unless
 * the caller overrides one to make a file that contradicts itself.
 */
#include "wav_bytes.h"

namespace testsupport {

// Lowest byte first: le(44100, 4) is 44 AC 00 00. Bits above the asked width are dropped.
Bytes le(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

Bytes be(std::uint64_t value, int bytes) {
    Bytes out = le(value, bytes);
    return {out.rbegin(), out.rend()};
}

Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes repeat(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

Bytes chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> declared) {
    Bytes out =
        cat({text(id), le(declared.value_or(static_cast<std::uint32_t>(body.size())), 4), body});
    // The pad byte follows the body but is not counted in the size field: a 3-byte body declares 3
    // and takes 12 bytes with its header.
    if (body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::optional<std::uint16_t> align) {
    // Bits are rounded up to whole bytes, so 12-bit stereo aligns to 4. The byte rate uses this
    // align, so an overridden one changes both fields.
    const std::uint16_t blockAlign =
        align.value_or(static_cast<std::uint16_t>(channels * ((bits + 7) / 8)));
    return cat({le(tag, 2), le(channels, 2), le(rate, 4), le(std::uint64_t{rate} * blockAlign, 4),
                le(blockAlign, 2), le(bits, 2)});
}

// `container_bits` sets the ordinary bits field and the block align, `valid_bits` only the
// extension. The default `cbSize` of 22 is what follows it: 2 bytes of valid bits, 4 of channel
// mask and a 16-byte GUID. Another value changes the field alone, not the bytes written.
Bytes extensible_body(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t container_bits, std::uint16_t valid_bits,
                      std::uint16_t cbSize) {
    return cat({fmt_body(0xFFFE, channels, rate, container_bits), le(cbSize, 2), le(valid_bits, 2),
                le(0x3, 4), le(sub_tag, 4), le(0x0000, 2), le(0x0010, 2),
                Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
}

Bytes riff(const Bytes& chunks, std::optional<std::uint32_t> riffSize, std::string_view magic) {
    // The RIFF size counts "WAVE" as well as the chunks, hence the 4.
    return cat({text(magic),
                le(riffSize.value_or(static_cast<std::uint32_t>(chunks.size() + 4)), 4),
                text("WAVE"), chunks});
}

Bytes fmt_and_data(const Bytes& fmt, const Bytes& audio) {
    return riff(cat({chunk("fmt ", fmt), chunk("data", audio)}));
}

Bytes canonical(const Bytes& audio) {
    return fmt_and_data(fmt_body(1, 2, 44100, 16), audio);
}

// Field by field rather than cut from canonical(): what the program writes is
// held against the layout itself, not against the builders.
Bytes canonical_header(std::uint32_t data_bytes) {
    // The 36 is "WAVE" (4), the whole fmt chunk (24) and the data chunk's own header (8).
    return cat({text("RIFF"), le(data_bytes + 36, 4), text("WAVEfmt "), le(16, 4), le(1, 2),
                le(2, 2), le(44100, 4), le(176400, 4), le(4, 2), le(16, 2), text("data"),
                le(data_bytes, 4)});
}

Bytes pcm16(std::span<const std::int16_t> interleaved) {
    Bytes out;
    out.reserve(2 * interleaved.size());
    for (const std::int16_t v : interleaved) {
        // Written low byte first by shifts, so the result does not depend on the machine's byte
        // order: -2 gives FE FF.
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

} // namespace testsupport
