/*
 * Plans the talkers of a scramble and then sums them into blocks of output. plan_talkers() fixes
 * each talker's input, plan, gain and channel gains; a Mix built from those talkers opens one
 * stream for each, and render() adds the streams in talker order. For a loop, every plan is longer
 * than the output by the fade, and output frame f is stream frame f + loop_fade. The frames before
 * that offset are mixed in at the seam, so the fade given to Mix must be the one the plans were
 * made with.
 */
#include "run/Mix.h"

#include "run/RunInternal.h"
#include "run/Scene.h"
#include "scramble/PortableRandom.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>
#include <thread>

namespace gorblet::run {

ChannelGains pan(std::size_t k, int count, double gain, double spread) {
    if (spread > 0) {
        // Runs from -spread to spread; a lone talker stands at the centre, which also avoids
        // dividing by count - 1 = 0. Three talkers at spread 1 get -1, 0 and 1.
        const double place =
            count == 1 ? 0 : spread * (2.0 * static_cast<double>(k) / (count - 1) - 1);
        // Maps -1..1 to 0..pi/2, so the squares of cosine and sine always sum to 1. At gain 1 the
        // centre gives 0.5 on each side, and the far left about 0.707 and 0.
        const double angle = (place + 1) * std::numbers::pi / 4;
        const auto left = static_cast<float>(gain * std::cos(angle) / std::numbers::sqrt2);
        const auto right = static_cast<float>(gain * std::sin(angle) / std::numbers::sqrt2);
        return {left, left, right, right};
    }
    const auto g = static_cast<float>(gain);
    return {g, 0, 0, g};
}

void cross_seam(float* end, const float* start, std::int64_t first, std::size_t count,
                std::int64_t loop_fade, std::size_t channels) {
    for (std::size_t i = 0; i < count; ++i) {
        // Counted from the start of the fade, not of the block, so the weights don't depend on how
        // the output is cut into blocks. The half frame keeps the curve symmetric: with a
        // loop_fade of 4 the angles are 11.25, 33.75, 56.25 and 78.75 degrees.
        const double k = static_cast<double>(first) + static_cast<double>(i) + 0.5;
        const double angle = std::numbers::pi / 2 * k / static_cast<double>(loop_fade);
        const auto fall = static_cast<float>(std::cos(angle));
        const auto rise = static_cast<float>(std::sin(angle));
        for (std::size_t c = 0; c < channels; ++c)
            end[channels * i + c] = fall * end[channels * i + c] + rise * start[channels * i + c];
    }
}

void add_talker(TalkerStream& stream, std::int64_t first, std::size_t count, float* mix,
                const ChannelGains& gains, bool mean, float* heads) {
    if (!mean) {
        stream.add_to(first, count, mix, gains, heads);
        return;
    }
    // One factor can stand for both input channels only if each contributes equally in total. The
    // exact comparison holds for pan(), whose two sums add the same floats.
    assert(gains.left_to_left + gains.left_to_right == gains.right_to_left + gains.right_to_right);
    stream.add_mean_to(first, count, mix, gains.left_to_left + gains.left_to_right, heads);
}

Mix::Mix(const std::vector<Talker>& talkers, const Material& material, int fade_frames,
         std::int64_t output_frames, std::int64_t loop_fade_frames, bool mean)
    : length(output_frames), loop_fade(loop_fade_frames), sides(mean ? 1 : 2) {
    for (const Talker& t : talkers) {
        // The streams share the two read buffers, so one Mix must not render from two threads. The
        // buffers live on the heap, which keeps these pointers valid when the Mix moves.
        streams.push_back(std::make_unique<TalkerStream>(
            t.plan, material.pause_free(t.input), material.frames(t.input, t.voice.bank),
            fade_frames, length + loop_fade, loop_fade == 0, reads.get(), float_reads.get()));
        gains.push_back(t.channels);
    }
}

void Mix::render(std::int64_t from, std::size_t count, float* out) {
    const std::size_t values = sides * count;
    std::fill(out, out + values, 0.0f);
    const std::int64_t seam = length - loop_fade;
    const std::int64_t to = from + static_cast<std::int64_t>(count);
    // The block's first frame inside the seam, or its end if it has none. With length 1000 and
    // fade 100 the seam starts at 900: a block of 100 frames from 850 gives a = 900 and n = 50.
    const std::int64_t a = loop_fade == 0 ? to : std::clamp(seam, from, to);
    const auto n = static_cast<std::size_t>(to - a);
    float* at_seam = out + sides * static_cast<std::size_t>(a - from);
    // Each talker's pieces added one after another, in talker order: at a
    // join the tail and then the head, which a track of Tracks adds in the
    // same order (TalkerStream::add_to()'s heads), so that the bus is the
    // same sum made either way.
    for (std::size_t k = 0; k < streams.size(); ++k) {
        add_talker(*streams[k], from + loop_fade, static_cast<std::size_t>(a - from), out, gains[k],
                   sides == 1);
        if (n == 0)
            continue;
        // The seam of a loop: each talker's own end crossfaded into its
        // start, on its own, then added.
        talker.assign(sides * n, 0.0f);
        start.assign(sides * n, 0.0f);
        // In that example the end comes from stream frames 1000 to 1049 and the start from 0 to
        // 49. Output frame 999 thus fades towards stream frame 99, and the loop resumes at output
        // frame 0 with stream frame 100.
        add_talker(*streams[k], a + loop_fade, n, talker.data(), gains[k], sides == 1);
        add_talker(*streams[k], a - seam, n, start.data(), gains[k], sides == 1);
        cross_seam(talker.data(), start.data(), a - seam, n, loop_fade, sides);
        for (std::size_t i = 0; i < sides * n; ++i)
            at_seam[i] += talker[i];
    }
}

int mixing_threads(std::size_t talkers) {
    if (talkers <= 1)
        return 1;
    // hardware_concurrency() may return 0 when the count is unknown.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::min<std::size_t>({talkers, cores, 8}));
}

Scramble plan_talkers(const Request& request, const Material& material, int rate_hz) {
    const StreamingOptions& options = *request.streaming;
    const Timing timing = Timing::at(rate_hz);
    std::int64_t longest_input = 0;
    for (std::size_t i = 0; i < material.size(); ++i)
        longest_input = std::max(longest_input, material.input_frames(i));
    const std::int64_t target = target_frames(request.length_seconds, rate_hz, longest_input);
    const int count =
        options.render.talkers > 0 ? options.render.talkers : static_cast<int>(material.size());
    Scramble s;
    // The fade is capped at the output's length, since a longer one would put the start of the
    // seam before frame 0.
    if (options.loop && target > 0)
        s.loop_fade =
            std::min<std::int64_t>(std::lround(options.loop_fade_ms * rate_hz / 1000.0), target);

    // Draw 0 picks the inputs; the talkers' own plans use draws 1 to count.
    const std::vector<std::size_t> drawn =
        options.render.draw_inputs
            ? drawn_inputs(material.size(), count, talker_draw(request.seed, 0))
            : std::vector<std::size_t>();

    // Every talker a full scramble of the length asked for.
    for (int k = 1; k <= count; ++k) {
        Talker t;
        // Without drawing, the inputs are taken in turn: five talkers over three inputs get 0, 1,
        // 2, 0, 1.
        t.input = options.render.draw_inputs ? drawn[static_cast<std::size_t>(k - 1)]
                                             : static_cast<std::size_t>(k - 1) % material.size();
        const PauseFree& map = material.pause_free(t.input);
        if (map.frames() == 0 && target > 0) {
            // An input that has frames but none left outside its pauses is reported differently
            // from an empty one.
            if (material.input_frames(t.input) > 0)
                throw NoSoundError(request.inputs[t.input]);
            throw no_material(request.inputs[t.input], 0);
        }
        t.plan = plan_scramble(map.frames(), request.intelligibility, target + s.loop_fade,
                               talker_draw(request.seed, k), timing);
        // Counted before the move below, which gives the plan away.
        s.pieces += t.plan.pieces.size();
        s.talkers.push_back(std::move(t));
    }
    // One talker without a loop may keep its last piece whole, as the
    // session does; otherwise the output is cut to the length asked for.
    s.length = count == 1 && !options.loop && !options.exact_length
                   ? s.talkers[0].plan.frames
                   : std::max<std::int64_t>(target, 0);

    // Every talker at the same RMS over its speech, then placed.
    if (count > 1) {
        // Summed per talker, so an input used twice counts twice. RMS values of 100 and 200 give a
        // common 158.1 and gains of 1.58 and 0.79.
        double power = 0;
        for (const Talker& t : s.talkers)
            power += material.pause_free(t.input).rms() * material.pause_free(t.input).rms();
        const double common = std::sqrt(power / count);
        for (Talker& t : s.talkers)
            t.gain = common / material.pause_free(t.input).rms();
    }
    for (std::size_t k = 0; k < s.talkers.size(); ++k) {
        Talker& t = s.talkers[k];
        t.channels = pan(k, count, t.gain, options.render.spread);
        if (options.render.layout == Layout::talkers) {
            // Made mono, the mean of its two channels.
            const auto half = static_cast<float>(t.gain / 2);
            t.channels = {half, half, half, half};
            // Channels are reused in turn when there are more talkers than channels.
            t.channel = k % options.format.channels;
        }
        // Without a seed the voice stays at its default. The talker's number, k + 1, is the one
        // its plan was drawn with.
        if (request.seed && options.render.shifts_voices())
            t.voice = talker_voice(*request.seed, static_cast<int>(k) + 1, count,
                                   {options.render.voices, options.render.formants},
                                   options.render.voice_bank);
    }
    place_in_scene(s, options);
    return s;
}

} // namespace gorblet::run
