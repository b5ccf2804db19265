/*
 * Reads a WAV file whole and walks its chunks up to the first data chunk, turning each value to
 * the 16-bit scale. The format chunk has to come before the data, as it sets the width and type of
 * the values.
 */
#include "support/audio_file.h"

#include "support/files.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

namespace {

// Goes from the highest byte down: 44 AC gives 0xAC44, 44100.
std::uint32_t le_at(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return v;
}

} // namespace

Audio read_audio(const std::filesystem::path& path) {
    const std::string b = read_file(path);
    Audio a;
    // The first chunk follows the 12 bytes of RIFF, size and WAVE.
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id = b.substr(at, 4);
        const std::size_t size = le_at(b, at + 4, 4);
        if (id == "fmt ") {
            const auto tag = le_at(b, at + 8, 2);
            a.channels = static_cast<int>(le_at(b, at + 10, 2));
            a.bits = static_cast<int>(le_at(b, at + 22, 2));
            // In the extensible form the real tag starts the subformat field, 24 bytes into the
            // chunk.
            a.is_float = tag == 3 || (tag == 0xFFFE && le_at(b, at + 32, 2) == 3);
        } else if (id == "data") {
            const auto step = static_cast<std::size_t>(a.bits / 8);
            for (std::size_t i = at + 8; i + step <= at + 8 + size && i + step <= b.size();
                 i += step) {
                const std::uint32_t v = le_at(b, i, static_cast<int>(step));
                if (a.is_float) {
                    float f;
                    std::memcpy(&f, &v, 4);
                    a.floats.push_back(f);
                    a.values.push_back(static_cast<double>(f) * 32768);
                } else if (a.bits == 24) {
                    // Shifting up and back extends the sign: 0x800000 becomes -8388608, and / 256
                    // gives -32768.
                    a.values.push_back(static_cast<double>(static_cast<std::int32_t>(v << 8) >> 8) /
                                       256);
                } else {
                    a.values.push_back(static_cast<std::int16_t>(v));
                }
            }
            break;
        }
        // Chunks of odd size carry a padding byte that their size leaves out.
        at += 8 + size + size % 2;
    }
    return a;
}

} // namespace testsupport
