#include "scramble/PitchShift.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

#ifdef GORBLET_HAVE_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#endif

namespace gorblet::scramble {

namespace {

/// The library is fed blocks of exactly this many frames, whatever the
/// caller's blocks are, so that its output depends on the input alone.
constexpr std::size_t engine_block_frames = 1024;

} // namespace

#ifdef GORBLET_HAVE_RUBBERBAND

bool pitch_shift_available() {
    return true;
}

/// The library's stretcher in real-time mode, padded at the start as it
/// asks and with its start delay dropped, so that what it gives is aligned
/// to what it was given.
class PitchShift::Engine {
public:
    Engine(int rate_hz, std::size_t channels, double semitones, double formant_percent)
        : stretcher(static_cast<std::size_t>(rate_hz), channels, options(channels), 1.0,
                    std::pow(2.0, semitones / 12.0)),
          in(channels, std::vector<float>(engine_block_frames)),
          out(channels, std::vector<float>(engine_block_frames)) {
        if (stretcher.getEngineVersion() != 3)
            throw std::logic_error("Rubber Band's finer engine is missing");
        stretcher.setMaxProcessSize(engine_block_frames);
        // The library's formant scale is taken against the pitch shifted:
        // formants kept are a scale of one over the pitch's.
        if (formant_percent != 0)
            stretcher.setFormantScale((1 + formant_percent / 100) /
                                      std::pow(2.0, semitones / 12.0));
        to_drop = stretcher.getStartDelay();
        pad_left = stretcher.getPreferredStartPad();
    }

    /// Takes interleaved frames, appending what comes out to `shifted`.
    void feed(const float* values, std::size_t frames, std::vector<float>& shifted) {
        const std::size_t channels = in.size();
        for (; pad_left > 0; pad_left -= std::min(pad_left, engine_block_frames)) {
            for (auto& channel : in)
                std::fill(channel.begin(), channel.end(), 0.0f);
            run(std::min(pad_left, engine_block_frames), shifted);
        }
        for (std::size_t i = 0; i < frames;) {
            const std::size_t n = std::min(frames - i, engine_block_frames - filled);
            for (std::size_t c = 0; c < channels; ++c)
                for (std::size_t k = 0; k < n; ++k)
                    in[c][filled + k] = values[(i + k) * channels + c];
            filled += n;
            i += n;
            if (filled == engine_block_frames) {
                run(engine_block_frames, shifted);
                filled = 0;
            }
        }
    }

    /// Silence after the end, a block at a time, until `shifted` holds at
    /// least `frames` frames past its first `given` values.
    void drain(std::vector<float>& shifted, std::size_t given, std::size_t frames) {
        const std::size_t channels = in.size();
        // The library's windows span a few thousand frames; this is far more.
        for (int blocks = 0; (shifted.size() - given) / channels < frames; ++blocks) {
            if (blocks > 1000)
                throw std::logic_error("Rubber Band gives no more output");
            for (std::size_t c = 0; c < channels; ++c)
                std::fill(in[c].begin() + static_cast<std::ptrdiff_t>(filled), in[c].end(), 0.0f);
            run(engine_block_frames, shifted);
            filled = 0;
        }
    }

private:
    static RubberBand::RubberBandStretcher::Options options(std::size_t channels) {
        using S = RubberBand::RubberBandStretcher;
        // One thread, so that the output is the same on every run; the two
        // channels of a talker kept together, so that it stays where it
        // is panned.
        S::Options o = S::OptionProcessRealTime | S::OptionEngineFiner | S::OptionFormantPreserved |
                       S::OptionThreadingNever;
        if (channels > 1)
            o |= S::OptionChannelsTogether;
        return o;
    }

    /// Processes `frames` frames of `in` and appends the output, less the
    /// start delay, to `shifted`.
    void run(std::size_t frames, std::vector<float>& shifted) {
        const std::size_t channels = in.size();
        std::vector<const float*> inputs(channels);
        std::vector<float*> outputs(channels);
        for (std::size_t c = 0; c < channels; ++c) {
            inputs[c] = in[c].data();
            outputs[c] = out[c].data();
        }
        stretcher.process(inputs.data(), frames, false);
        for (int available; (available = stretcher.available()) > 0;) {
            const std::size_t got = stretcher.retrieve(
                outputs.data(), std::min(static_cast<std::size_t>(available), engine_block_frames));
            const std::size_t dropped = std::min(got, to_drop);
            to_drop -= dropped;
            for (std::size_t k = dropped; k < got; ++k)
                for (std::size_t c = 0; c < channels; ++c)
                    shifted.push_back(out[c][k]);
        }
    }

    RubberBand::RubberBandStretcher stretcher;
    std::vector<std::vector<float>> in; // a block for the library, a channel each
    std::vector<std::vector<float>> out;
    std::size_t filled = 0;   // frames of `in` that hold input
    std::size_t to_drop = 0;  // of the start delay, what is still to come
    std::size_t pad_left = 0; // of the silence the library wants first
};

#else

bool pitch_shift_available() {
    return false;
}

class PitchShift::Engine {
public:
    void feed(const float*, std::size_t, std::vector<float>&) {}
    void drain(std::vector<float>&, std::size_t, std::size_t) {}
};

#endif

PitchShift::PitchShift(int rate_hz, int channels, double semitones, double formant_percent)
    : channel_count(static_cast<std::size_t>(channels)) {
    assert(rate_hz >= 8000 && rate_hz <= 192000 && channels >= 1);
    assert(semitones >= -12 && semitones <= 12);
    assert(formant_percent >= -50 && formant_percent <= 50);
    if (semitones == 0 && formant_percent == 0)
        return;
#ifdef GORBLET_HAVE_RUBBERBAND
    engine = std::make_unique<Engine>(rate_hz, channel_count, semitones, formant_percent);
#else
    (void)rate_hz;
    (void)formant_percent;
    throw std::logic_error("this build of gorblet cannot shift pitch (no Rubber Band)");
#endif
}

PitchShift::~PitchShift() = default;

std::size_t PitchShift::process(const float* in, std::size_t frames, float* out) {
    frames_in += frames;
    if (!engine) {
        std::copy(in, in + frames * channel_count, out);
        frames_out += frames;
        return frames;
    }
    engine->feed(in, frames, ready);
    return take(out, frames);
}

void PitchShift::flush(std::vector<float>& out) {
    const std::size_t due = frames_in - frames_out;
    if (engine)
        engine->drain(ready, ready_start, due);
    const std::size_t at = out.size();
    out.resize(at + due * channel_count);
    take(out.data() + at, due);
}

std::size_t PitchShift::take(float* out, std::size_t wanted) {
    const std::size_t n =
        std::min({wanted, (ready.size() - ready_start) / channel_count, frames_in - frames_out});
    const auto first = ready.begin() + static_cast<std::ptrdiff_t>(ready_start);
    std::copy(first, first + static_cast<std::ptrdiff_t>(n * channel_count), out);
    ready_start += n * channel_count;
    frames_out += n;
    // What is given out goes once it is most of the buffer, so that the
    // buffer stays as small as the library's lag.
    if (ready_start > ready.size() / 2) {
        ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(ready_start));
        ready_start = 0;
    }
    return n;
}

} // namespace gorblet::scramble
