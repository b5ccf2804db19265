#pragma once

// WAV files built byte by byte, for tests that show a case best in its bytes.

#include "files.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace testsupport {

/// `value` as `bytes` little-endian bytes, and big-endian.
Bytes le(std::uint64_t value, int bytes);
Bytes be(std::uint64_t value, int bytes);
Bytes text(std::string_view s);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes repeat(std::size_t count, std::uint8_t value);

/// A little-endian chunk; `declared` overrides the size field, and an odd
/// body gets its pad byte.
Bytes chunk(std::string_view id, const Bytes& body, std::optional<std::uint32_t> declared = {});

/// The 16 bytes of a plain fmt chunk's body; block align and byte rate follow
/// from the rest unless given.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::optional<std::uint16_t> align = {});

/// WAVE_FORMAT_EXTENSIBLE with a standard sub-format GUID for `sub_tag`.
Bytes extensible_body(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t container_bits, std::uint16_t valid_bits,
                      std::uint16_t cbSize = 22);

/// "RIFF" + size + "WAVE" + the chunks; the size is right unless given.
Bytes riff(const Bytes& chunks, std::optional<std::uint32_t> riffSize = {},
           std::string_view magic = "RIFF");

/// A file of just a fmt chunk with the body `fmt` and a data chunk of
/// `audio`, in that order, every size right.
Bytes fmt_and_data(const Bytes& fmt, const Bytes& audio);

/// The canonical 44-byte-header file around `audio`.
Bytes canonical(const Bytes& audio);
/// The 44 bytes that head a canonical file of `data_bytes` bytes of audio.
Bytes canonical_header(std::uint32_t data_bytes);

/// Interleaved 16-bit stereo values as the bytes of a data chunk.
Bytes pcm16(std::span<const std::int16_t> interleaved);

} // namespace testsupport
