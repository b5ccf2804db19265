// gorblet_make_speech: makes a long, speech-like canonical WAV file for the
// benchmarks out of a short recording of speech.
//
//   gorblet_make_speech SOURCE.wav MINUTES OUT.wav [SEED]
//
// SOURCE must be 16-bit PCM stereo at 44100 Hz (scripts/bench.sh converts it
// with sox first). Its phrases (stretches of sound between pauses of 200 ms
// or more) are played in a shuffled order, each at a slightly different
// level, with pauses of low noise in between. The pause lengths are steered
// so that about a quarter of the 40 ms chunks of the result, counted at the
// multiples of 1764 frames where gorblet cuts them, stay within the silence
// threshold: that share decides how much material pause removal drops, and so
// how much work each phase gets. The same arguments give the same bytes on
// every machine: the only randomness is a seeded splitmix64.
//
// The file is written straight from a small buffer, so making three hours of
// audio takes little memory; it is written in the canonical 44-byte-header
// layout, with exactly MINUTES × 60 × 44100 frames.

#include "support/signals.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Frame = testsupport::StereoFrame;

constexpr std::int64_t rate_hz = 44100;
/// The longest file a canonical header can describe.
constexpr std::int64_t max_frames = 536870911;

class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void put_le32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_le16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

/// The frames of a 16-bit stereo 44100 Hz PCM WAV file, its chunks walked.
std::vector<Frame> read_source(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot open " + path + ": " + std::strerror(errno));
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw Failure(path + " is not a RIFF WAVE file");

    bool format_ok = false;
    bool have_format = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* head = bytes.data() + pos;
        const std::size_t size = le32(head + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = std::min(size, bytes.size() - body);
        if (std::memcmp(head, "fmt ", 4) == 0 && available >= 16) {
            const unsigned char* f = bytes.data() + body;
            have_format = true;
            format_ok =
                le16(f) == 1 && le16(f + 2) == 2 && le32(f + 4) == rate_hz && le16(f + 14) == 16;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!have_format || !format_ok)
                throw Failure(path + " is not 16-bit PCM stereo at 44100 Hz; convert it with "
                                     "sox IN.wav -r 44100 -c 2 -b 16 -e signed-integer OUT.wav");
            std::vector<Frame> frames(available / 4);
            const unsigned char* d = bytes.data() + body;
            for (std::size_t i = 0; i < frames.size(); ++i)
                frames[i] = {static_cast<std::int16_t>(le16(d + 4 * i)),
                             static_cast<std::int16_t>(le16(d + 4 * i + 2))};
            return frames;
        }
        pos = body + size + (size & 1);
    }
    throw Failure(path + " has no data chunk");
}

/// Writes frames to a canonical WAV file through a small buffer.
class Writer {
public:
    Writer(const std::string& path, std::int64_t total_frames)
        : out(path, std::ios::binary | std::ios::trunc), name(path), total(total_frames) {
        if (!out)
            throw Failure("cannot create " + path + ": " + std::strerror(errno));
        std::array<unsigned char, 44> header{};
        const auto data_bytes = static_cast<std::uint32_t>(total * 4);
        std::memcpy(header.data(), "RIFF", 4);
        put_le32(header.data() + 4, data_bytes + 36);
        std::memcpy(header.data() + 8, "WAVEfmt ", 8);
        put_le32(header.data() + 16, 16);
        put_le16(header.data() + 20, 1);
        put_le16(header.data() + 22, 2);
        put_le32(header.data() + 24, static_cast<std::uint32_t>(rate_hz));
        put_le32(header.data() + 28, static_cast<std::uint32_t>(rate_hz * 4));
        put_le16(header.data() + 32, 4);
        put_le16(header.data() + 34, 16);
        std::memcpy(header.data() + 36, "data", 4);
        put_le32(header.data() + 40, data_bytes);
        out.write(reinterpret_cast<const char*>(header.data()), header.size());
        buffer.reserve(buffer_bytes);
    }

    /// False once the file is full.
    bool put(Frame f) {
        if (written >= total)
            return false;
        const auto l = static_cast<std::uint16_t>(f.left);
        const auto r = static_cast<std::uint16_t>(f.right);
        buffer.push_back(static_cast<char>(l & 0xff));
        buffer.push_back(static_cast<char>(l >> 8));
        buffer.push_back(static_cast<char>(r & 0xff));
        buffer.push_back(static_cast<char>(r >> 8));
        ++written;
        if (buffer.size() >= buffer_bytes)
            flush();
        return true;
    }

    void finish() {
        flush();
        out.close();
        if (!out)
            throw Failure("cannot write " + name + ": " + std::strerror(errno));
    }

private:
    static constexpr std::size_t buffer_bytes = 1 << 20;

    void flush() {
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        buffer.clear();
        if (!out)
            throw Failure("cannot write " + name + ": " + std::strerror(errno));
    }

    std::ofstream out;
    std::string name;
    std::int64_t total;
    std::int64_t written = 0;
    std::vector<char> buffer;
};

std::int64_t parse_int(std::string_view text, const char* what) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw Failure(std::string("not a whole number for ") + what + ": " + std::string(text));
    return value;
}

void run(int argc, char** argv) {
    if (argc < 4 || argc > 5)
        throw Failure("usage: gorblet_make_speech SOURCE.wav MINUTES OUT.wav [SEED]");
    const std::int64_t minutes = parse_int(argv[2], "MINUTES");
    const std::uint64_t seed =
        argc == 5 ? static_cast<std::uint64_t>(parse_int(argv[4], "SEED")) : 20240501;
    // Checked before the product, which a huge MINUTES would overflow.
    if (minutes < 1 || minutes > max_frames / (60 * rate_hz))
        throw Failure("MINUTES must be 1 to 202");
    const std::int64_t total_frames = minutes * 60 * rate_hz;

    testsupport::LoopedSpeech speech = [&] {
        try {
            return testsupport::LoopedSpeech(read_source(argv[1]), seed);
        } catch (const std::invalid_argument&) {
            throw Failure(std::string(argv[1]) + " holds no sound above the silence threshold");
        }
    }();
    Writer writer(argv[3], total_frames);
    speech.generate([&writer](Frame f) { return writer.put(f); });
    writer.finish();
    std::cerr << "gorblet_make_speech: wrote " << argv[3] << ": " << minutes << " min, "
              << total_frames << " frames, " << speech.phrases() << " phrases looped, "
              << static_cast<double>(speech.silent_chunks() * 1000 /
                                     std::max<std::int64_t>(speech.chunks(), 1)) /
                     10
              << " % of its 40 ms chunks silent\n";
}

} // namespace

int main(int argc, char** argv) {
    try {
        run(argc, argv);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "gorblet_make_speech: " << e.what() << '\n';
        return 1;
    }
}
