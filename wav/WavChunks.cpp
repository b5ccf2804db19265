#include "wav/WavChunks.h"

#include <algorithm>

namespace gorblet::wav {

namespace {

class Chunk {
public:
    explicit Chunk(const char* tag) { text(tag, 4); }
    void le(std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    /// `value` in a field of `size` bytes, cut or filled with NULs.
    void text(const std::string& value, std::size_t size) {
        const std::size_t n = std::min(value.size(), size);
        bytes.insert(bytes.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n));
        bytes.insert(bytes.end(), size - n, 0);
    }
    /// The chunk with its size after the tag, and its pad byte.
    void end_into(std::vector<std::uint8_t>& out) {
        const auto size = static_cast<std::uint32_t>(bytes.size() - 4);
        for (int i = 0; i < 4; ++i)
            bytes.insert(bytes.begin() + 4 + i, static_cast<std::uint8_t>(size >> (8 * i)));
        if (size % 2 != 0)
            bytes.push_back(0);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }

private:
    std::vector<std::uint8_t> bytes;
};

} // namespace

std::vector<std::uint8_t> wav_chunk_bytes(const WavChunks& chunks, std::uint64_t frames,
                                          std::uint32_t rate_hz) {
    std::vector<std::uint8_t> out;
    if (!chunks.software.empty()) {
        Chunk list("LIST");
        list.text("INFO", 4);
        // An INFO string ends in a NUL, and its size counts it.
        const std::string software = chunks.software + '\0';
        list.text("ISFT", 4);
        list.le(software.size(), 4);
        list.text(software, software.size() + software.size() % 2);
        list.end_into(out);
    }
    if (chunks.loop && frames > 0) {
        // Loop points are 32-bit frame numbers.
        const std::uint64_t last = std::min<std::uint64_t>(frames - 1, 0xFFFFFFFF);
        Chunk cue("cue ");
        cue.le(1, 4); // one point
        cue.le(1, 4); // its id
        cue.le(0, 4); // its position in the play order
        cue.text("data", 4);
        cue.le(0, 4); // chunk start
        cue.le(0, 4); // block start
        cue.le(0, 4); // the frame
        cue.end_into(out);
        Chunk smpl("smpl");
        smpl.le(0, 4);                                               // manufacturer
        smpl.le(0, 4);                                               // product
        smpl.le(static_cast<std::uint64_t>(1e9 / rate_hz + 0.5), 4); // ns per frame
        smpl.le(60, 4);                                              // unity note: C4
        smpl.le(0, 4);                                               // pitch fraction
        smpl.le(0, 4);                                               // SMPTE format
        smpl.le(0, 4);                                               // SMPTE offset
        smpl.le(1, 4);                                               // one loop
        smpl.le(0, 4);                                               // no sampler data
        smpl.le(1, 4);                                               // the cue point's id
        smpl.le(0, 4);                                               // forward
        smpl.le(0, 4);                                               // first frame
        smpl.le(last, 4);                                            // last frame, included
        smpl.le(0, 4);                                               // fraction
        smpl.le(0, 4);                                               // without end
        smpl.end_into(out);
    }
    if (chunks.bext) {
        const BroadcastInfo& b = *chunks.bext;
        Chunk bext("bext");
        bext.text(b.description, 256);
        bext.text(b.originator, 32);
        bext.text("", 32); // originator reference
        bext.text(b.date, 10);
        bext.text(b.time, 8);
        bext.le(0, 4); // time reference, low and high
        bext.le(0, 4);
        bext.le(1, 2);      // version
        bext.text("", 64);  // UMID
        bext.text("", 190); // reserved
        bext.end_into(out);
    }
    return out;
}

} // namespace gorblet::wav
