#include "fuzz/harness.h"

#include "audio/sample.h"
#include "audio/units.h"
#include "scramble/Pauses.h"
#include "scramble/Plan.h"
#include "scramble/PortableRandom.h"
#include "scramble/Render.h"
#include "scramble/scramble.h"
#include "wav/WavFileForIO.h"
#include "wav/WavInternal.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

using namespace gorblet::audio;
using namespace gorblet::scramble;
using namespace gorblet::wav;

namespace gorblet::fuzz {
namespace {

// Takes the literal as it is: a string built per call would cost more than
// the checks in the loops below.
void require(bool holds, const char* what) {
    if (!holds)
        throw Broken(what);
}

/// The decoded audio, or nothing when the reader refuses the bytes.
bool decode(std::span<const std::uint8_t> bytes, sample& whole) {
    WavFileForIO file;
    file.setPath("fuzz.wav");
    try {
        gorblet::wav::Access::read_from_memory(file, bytes);
    } catch (const WavError&) {
        return false;
    }
    file.export_sample(whole);
    // The later stages store the values in 16 bits, as the output does.
    for (const auto channel : {whole.left_values(), whole.right_values()})
        for (const std::int32_t v : channel)
            require(v >= -32768 && v <= 32767, "a decoded value outside 16 bits");
    return true;
}

struct Settings {
    /// remove_pauses with a full scale, or remove_pauses_beyond.
    bool from_full_scale = false;
    int threshold = 0; ///< or the full scale
    int intelligibility = 1;
    std::uint32_t seed = 0;
    std::int64_t target_frames = 0;
    int fade_frames = 0;
    std::size_t block_frames = 1;
};

/// The settings from the last bytes of the input, the very last first;
/// missing bytes count as 0.
Settings settings_of(std::span<const std::uint8_t> bytes) {
    const auto at = [&](std::size_t i) -> std::uint32_t {
        return i < bytes.size() ? bytes[bytes.size() - 1 - i] : 0;
    };
    Settings s;
    const std::uint32_t level = at(0) | at(1) << 8;
    s.from_full_scale = (level & 0x8000) != 0;
    s.threshold = static_cast<int>(level & 0x7fff);
    // From 1, which the plan takes, though the program asks for 5 to 12.
    s.intelligibility = static_cast<int>(1 + at(2) % 12);
    s.seed = at(3) | at(4) << 8 | at(5) << 16 | at(6) << 24;
    s.target_frames = (at(7) | at(8) << 8 | at(9) << 16) % (3 * frames_per_second + 1);
    // Up to 52 ms, a little past the command line's longest fade.
    s.fade_frames = static_cast<int>(at(10) * 9);
    s.block_frames = 1 + (at(11) | at(12) << 8) % 4096;
    return s;
}

/// Frame i of `s` round its end.
std::pair<int, int> frame_at(const sample& s, std::int64_t i) {
    const auto k = static_cast<int>(i % s.getLength());
    return {s.getLeft(k), s.getRight(k)};
}

/// The input as interleaved 16-bit values, as the streaming engine sees it.
class Frames : public FrameSource {
public:
    explicit Frames(const sample& s) {
        values.reserve(2 * static_cast<std::size_t>(s.getLength()));
        for (int i = 0; i < s.getLength(); ++i) {
            values.push_back(static_cast<std::int16_t>(s.getLeft(i)));
            values.push_back(static_cast<std::int16_t>(s.getRight(i)));
        }
    }
    std::int64_t frames() const override { return static_cast<std::int64_t>(values.size() / 2); }
    void read(std::int64_t first, std::size_t count, std::int16_t* out) override {
        require(first >= 0 && first + static_cast<std::int64_t>(count) <= frames(),
                "a read past the input");
        std::copy_n(values.begin() + 2 * first, 2 * count, out);
    }
    std::span<const std::int16_t> interleaved() const { return values; }

private:
    std::vector<std::int16_t> values;
};

/// Pause removal against the plain rule: chunk c (frames c*K on, round the
/// input's end) is kept when a value of it lies beyond the threshold, and
/// the material is the kept chunks in order. The block-wise scan of the
/// streaming engine must keep the same chunks.
void check_pauses(const sample& whole, const PauseFree& kept, const sample& pause_free,
                  int threshold, const Frames& frames, std::size_t block_frames) {
    const std::int64_t n = whole.getLength();
    const std::int64_t k = chunk_frames;
    require(kept.input_frames == n, "the map's input length");
    require(pause_free.getLength() == kept.frames(), "material and map differ in length");
    std::vector<std::uint32_t> expected;
    const std::int64_t chunks = n == 0 ? 0 : (n - 1) / k + 1;
    for (std::int64_t c = 0; c < chunks; ++c) {
        bool loud = false;
        for (std::int64_t i = 0; i < k && !loud; ++i) {
            const auto [l, r] = frame_at(whole, c * k + i);
            loud = std::abs(l) > threshold || std::abs(r) > threshold;
        }
        if (loud)
            expected.push_back(static_cast<std::uint32_t>(c));
    }
    require(kept.chunks == expected, "kept chunks differ from the plain silence test");
    for (std::size_t j = 0; j < expected.size(); ++j)
        for (std::int64_t i = 0; i < k; ++i)
            require(frame_at(pause_free, static_cast<std::int64_t>(j) * k + i) ==
                        frame_at(whole, std::int64_t{expected[j]} * k + i),
                    "material frame differs from its input frame");

    PauseScan scan(chunk_frames, threshold, false);
    const auto values = frames.interleaved();
    for (std::size_t at = 0; at < values.size(); at += 2 * block_frames)
        scan.add(values.subspan(at, std::min(2 * block_frames, values.size() - at)));
    const PauseFree scanned = scan.finish();
    require(scanned.input_frames == n, "the scan's input length");
    require(scanned.chunks == expected, "the block-wise scan keeps other chunks");
}

void check_plan(const Plan& plan, const Settings& s, std::int64_t material_frames) {
    std::int64_t sum = 0;
    for (const Piece& p : plan.pieces) {
        require(p.start >= 0 && p.start < material_frames, "a piece starts outside the material");
        require(p.frames > 0 && p.frames % chunk_frames == 0 &&
                    p.frames <= std::int64_t{s.intelligibility} * chunk_frames,
                "a piece of other than 1 to intelligibility chunks");
        sum += p.frames;
    }
    require(sum == plan.frames, "plan length is not the sum of its pieces");
    require(plan.frames >= s.target_frames, "plan short of its target");
    require(plan.pieces.empty() || plan.frames - plan.pieces.back().frames < s.target_frames,
            "plan goes on past its target");
}

/// The rendered result holds, piece by piece, the material's frames from
/// each piece's start on, round the material's end.
void check_render(const Plan& plan, const sample& pause_free, const sample& result,
                  std::size_t pieces_heard) {
    require(result.getLength() == plan.frames, "result length is not the plan's");
    require(pieces_heard == plan.pieces.size(), "pieces heard are not the plan's");
    std::int64_t at = 0;
    for (const Piece& p : plan.pieces)
        for (std::int64_t i = 0; i < p.frames; ++i, ++at)
            require(frame_at(result, at) == frame_at(pause_free, p.start + i),
                    "result frame is not its piece's material frame");
}

/// The edit list's stretches tile the result and name its input frames.
void check_stretches(const std::vector<Stretch>& stretches, const sample& whole,
                     const sample& result) {
    std::int64_t at = 0;
    for (const Stretch& st : stretches) {
        require(st.output_start == at && st.frames > 0, "stretches do not tile the output");
        require(st.input_start >= 0 && st.input_start + st.frames <= whole.getLength(),
                "a stretch reaches outside the input");
        for (std::int64_t i = 0; i < st.frames; ++i)
            require(frame_at(result, at + i) == frame_at(whole, st.input_start + i),
                    "a stretch names other input frames than the result holds");
        at += st.frames;
    }
    require(at == result.getLength(), "stretches do not cover the output");
}

std::vector<std::int16_t> stream(TalkerStream& talker, std::size_t block_frames) {
    std::vector<std::int16_t> out(2 * static_cast<std::size_t>(talker.frames()));
    for (std::int64_t first = 0; first < talker.frames();
         first += static_cast<std::int64_t>(block_frames)) {
        const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(block_frames),
                                                  talker.frames() - first);
        talker.render_to(first, static_cast<std::size_t>(count), out.data() + 2 * first);
    }
    return out;
}

/// The streaming renderer over the same plan: with hard joins it gives the
/// rendered result, whatever the blocks; with a fade, the same values in
/// any blocks as its mixing path at unit gain, and the result's frames
/// wherever no fade reaches.
void check_stream(const Plan& plan, const PauseFree& kept, Frames& frames, const Settings& s,
                  const sample& result) {
    {
        TalkerStream hard(plan, kept, frames, 0, plan.frames, true);
        const std::vector<std::int16_t> out = stream(hard, s.block_frames);
        for (std::int64_t t = 0; t < plan.frames; ++t) {
            const auto i = static_cast<std::size_t>(2 * t);
            require(std::pair<int, int>(out[i], out[i + 1]) == frame_at(result, t),
                    "hard joins streamed differ from the rendered result");
        }
    }
    if (s.fade_frames == 0)
        return;
    TalkerStream faded(plan, kept, frames, s.fade_frames, plan.frames, true);
    const std::vector<std::int16_t> blocks = stream(faded, s.block_frames);
    const std::vector<std::int16_t> whole = stream(faded, static_cast<std::size_t>(plan.frames));
    require(blocks == whole, "a fade streamed in blocks differs from one block");
    std::vector<float> mix(whole.size());
    faded.add_to(0, static_cast<std::size_t>(plan.frames), mix.data(), 1, 1);
    for (std::size_t i = 0; i < mix.size(); ++i)
        require(round16(mix[i]) == whole[i], "a fade streamed differs from its mix");

    // A join fades over the start of the piece after it, for the fade's
    // length or that piece's, whichever is shorter.
    std::vector<bool> touched(static_cast<std::size_t>(plan.frames));
    const std::int64_t ends = std::min<std::int64_t>(s.fade_frames, plan.frames);
    for (std::int64_t t = 0; t < ends; ++t)
        touched[static_cast<std::size_t>(t)] =
            touched[static_cast<std::size_t>(plan.frames - 1 - t)] = true;
    std::int64_t at = 0;
    for (std::size_t j = 0; j < plan.pieces.size(); ++j) {
        if (j > 0)
            for (std::int64_t t = 0;
                 t < std::min<std::int64_t>(s.fade_frames, plan.pieces[j].frames); ++t)
                touched[static_cast<std::size_t>(at + t)] = true;
        at += plan.pieces[j].frames;
    }
    for (std::int64_t t = 0; t < plan.frames; ++t) {
        const auto i = static_cast<std::size_t>(2 * t);
        require(touched[static_cast<std::size_t>(t)] ||
                    std::pair<int, int>(whole[i], whole[i + 1]) == frame_at(result, t),
                "a frame no fade reaches differs from the hard join's");
    }
}

} // namespace

void check_reader(std::span<const std::uint8_t> bytes) {
    sample whole;
    decode(bytes, whole);
}

void check_run(std::span<const std::uint8_t> bytes) {
    sample whole;
    if (!decode(bytes, whole))
        return;
    const Settings s = settings_of(bytes);
    const int threshold = s.from_full_scale ? silence_threshold(s.threshold) : s.threshold;
    sample piece;
    sample pause_free;
    const PauseFree kept = s.from_full_scale
                               ? remove_pauses(whole, piece, pause_free, s.threshold)
                               : remove_pauses_beyond(whole, piece, pause_free, threshold);
    Frames frames(whole);
    check_pauses(whole, kept, pause_free, threshold, frames, s.block_frames);
    // The program refuses material without sound before it plans.
    if (pause_free.getLength() == 0)
        return;

    const Plan plan = plan_scramble(pause_free.getLength(), s.intelligibility, s.target_frames,
                                    portable_draw(s.seed));
    check_plan(plan, s, pause_free.getLength());
    if (plan.pieces.empty())
        return;
    sample result;
    std::size_t heard = 0;
    render_samples(plan, pause_free, piece, result, [&](std::size_t pieces) {
        require(pieces == heard + 1, "pieces heard out of order");
        heard = pieces;
    });
    check_render(plan, pause_free, result, heard);
    check_stretches(stretches_of(plan, kept), whole, result);
    check_stream(plan, kept, frames, s, result);
}

} // namespace gorblet::fuzz
