#pragma once

// Helpers for the WAV tests: byte builders for headers written in the test,
// and a scratch folder that is removed afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace wavtest {

using Bytes = std::vector<std::uint8_t>;

inline Bytes le(std::uint64_t value, int bytes) {
    Bytes out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

inline Bytes be(std::uint64_t value, int bytes) {
    Bytes out = le(value, bytes);
    return {out.rbegin(), out.rend()};
}

inline Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes repeat(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

/// A little-endian chunk; `declared` overrides the size field, and an odd
/// body gets its pad byte.
inline Bytes chunk(std::string_view id, const Bytes& body,
                   std::optional<std::uint32_t> declared = {}) {
    Bytes out =
        cat({text(id), le(declared.value_or(static_cast<std::uint32_t>(body.size())), 4), body});
    if (body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

/// The 16 bytes of a plain fmt chunk's body; block align and byte rate follow
/// from the rest unless given.
inline Bytes fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, std::optional<std::uint16_t> align = {}) {
    const std::uint16_t blockAlign =
        align.value_or(static_cast<std::uint16_t>(channels * ((bits + 7) / 8)));
    return cat({le(tag, 2), le(channels, 2), le(rate, 4), le(std::uint64_t{rate} * blockAlign, 4),
                le(blockAlign, 2), le(bits, 2)});
}

/// WAVE_FORMAT_EXTENSIBLE with a standard sub-format GUID for `subTag`.
inline Bytes extensibleBody(std::uint16_t subTag, std::uint16_t channels, std::uint32_t rate,
                            std::uint16_t containerBits, std::uint16_t validBits,
                            std::uint16_t cbSize = 22) {
    return cat({fmtBody(0xFFFE, channels, rate, containerBits), le(cbSize, 2), le(validBits, 2),
                le(0x3, 4), le(subTag, 4), le(0x0000, 2), le(0x0010, 2),
                Bytes{0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}});
}

/// "RIFF" + size + "WAVE" + the chunks; the size is right unless given.
inline Bytes riff(const Bytes& chunks, std::optional<std::uint32_t> riffSize = {},
                  std::string_view magic = "RIFF") {
    return cat({text(magic),
                le(riffSize.value_or(static_cast<std::uint32_t>(chunks.size() + 4)), 4),
                text("WAVE"), chunks});
}

/// The canonical 44-byte-header file around `audio`.
inline Bytes canonical(const Bytes& audio) {
    return riff(cat({chunk("fmt ", fmtBody(1, 2, 44100, 16)), chunk("data", audio)}));
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::filesystem::path sourceDir() {
    const char* dir = std::getenv("GORBLET_SOURCE_DIR");
    return dir != nullptr ? dir : GORBLET_SOURCE_DIR_FALLBACK;
}

/// A fresh folder per test.
class ScratchDir : public ::testing::Test {
protected:
    // Not mkdtemp, which Windows lacks: create_directory too reports whether
    // the folder is new, so a name that another run took is never shared.
    void SetUp() override {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            dir = std::filesystem::temp_directory_path() /
                  ("gorblet-wav-" + std::to_string(random()));
            if (std::filesystem::create_directory(dir))
                return;
        }
        dir.clear();
        FAIL() << "no new scratch folder in " << std::filesystem::temp_directory_path();
    }
    void TearDown() override {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    std::string put(const std::string& name, const Bytes& bytes) const {
        writeFile(dir / name, bytes);
        return (dir / name).string();
    }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path dir;
};

} // namespace wavtest
