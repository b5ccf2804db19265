/*
 * Takes a request to one of two engines and holds small helpers for lengths, error messages and
 * scratch space. Both forms of run() meet in run_on(), which checks the request, then its targets,
 * and only then starts an engine: the sample engine without streaming options, the streaming
 * engine with them. The interrupt check is kept per thread, apart from the request.
 */
#include "run/Run.h"

#include "run/RunInternal.h"

#include "run/Output.h"

#include "audio/text.h"
#include "io/Files.h"
#include "memory/BigBuffer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace gorblet::run {

using namespace gorblet::io;
using namespace gorblet::memory;

// At 44100 Hz, 2.3 s gives 101430 frames, while 2.30001 s (101430.441 frames) is rounded up to
// 101431.
std::int64_t target_frames(const std::optional<double>& seconds, int rate_hz,
                           std::int64_t input_frames) {
    if (!seconds)
        return input_frames;
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(*seconds > 0))
        return 0;
    // The small allowance keeps a length typed in decimals (2.3 s) from
    // gaining a frame to the rounding of its binary form.
    return static_cast<std::int64_t>(std::ceil(*seconds * rate_hz - 1e-6));
}

void check_sample_request(const Request& request) {
    if (request.inputs.size() != 1)
        throw std::invalid_argument("the sample engine scrambles one input");
    if (request.output == "-" || container_of(request.output) != Container::wav)
        throw std::invalid_argument("the sample engine writes a WAV file only");
    // An empty threshold asks for one derived from each input, which only the streaming engine
    // does.
    if (!request.silence_threshold)
        throw std::invalid_argument("the sample engine takes a fixed silence threshold");
    if (request.length_seconds && std::isinf(*request.length_seconds))
        throw std::invalid_argument("the sample engine writes a file, which must end");
}

RunError no_material(const std::string& input, std::int64_t input_frames) {
    if (input_frames == 0)
        return RunError(input + " holds no audio frames");
    return NoSoundError(input);
}

std::string scratch_folder_of(const Request& request) {
    if (request.streaming && !request.streaming->scratch_folder.empty())
        return request.streaming->scratch_folder;
    // Standard output is answered here, so that "-" is not taken for a file name with a folder.
    return request.output == "-" ? std::string() : gorblet::io::folder_of(request.output);
}

std::int64_t longest(const std::vector<Stretch>& stretches) {
    std::int64_t best = 0;
    for (const Stretch& s : stretches)
        best = std::max(best, s.frames);
    return best;
}

// Starts from the stretches of hard joins, then measures each piece again with its crossfade tail.
// With a fade of 200 frames, a piece of 1000 followed by one of 150 is examined over 1150 frames.
std::int64_t longest_heard(const Plan& plan, const PauseFree& material, std::int64_t fade_frames) {
    std::int64_t best = longest(stretches_of(plan, material));
    if (fade_frames <= 0 || material.frames() == 0)
        return best;
    const std::vector<Piece>& pieces = plan.pieces;
    // Comparing j + 1 leaves out the last piece, which has no next one to fade into, and keeps an
    // empty plan from wrapping below zero.
    for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
        const std::int64_t tail = std::min(fade_frames, pieces[j + 1].frames);
        material.for_each_run(pieces[j].start, pieces[j].frames + tail,
                              [&](std::int64_t, std::int64_t n) { best = std::max(best, n); });
    }
    return best;
}

std::string loop_fade_too_long(double loop_fade_ms, double output_seconds) {
    // The shortest decimals that read back to the values.
    return "--loop-fade " + shortest_number(loop_fade_ms) + " ms is longer than the output, " +
           shortest_number(output_seconds) + " s; give a shorter --loop-fade or a longer --length";
}

namespace {

// Each thread starts with no check, so one set on the calling thread is not seen by threads a run
// starts.
thread_local InterruptCheck interrupt_check = nullptr;

} // namespace

// Handing back the earlier check lets a caller restore it afterwards, so that uses can nest.
InterruptCheck set_interrupt_check(InterruptCheck check) {
    return std::exchange(interrupt_check, check);
}

void check_interrupt() {
    if (interrupt_check)
        interrupt_check();
}

namespace {

// `cache` may be null and goes to the streaming engine only.
Result run_on(const Request& request, Observer& observer, gorblet::run::MaterialCache* cache) {
    // The big blocks kept for reuse go back with the run, whatever its end:
    // nothing of the audio is held once it is over.
    struct GiveBack {
        // As a destructor this runs on a normal return and when a check or an engine throws.
        ~GiveBack() { release_kept_buffers(); }
    } give_back;
    // Comes before the targets are checked, so a request the sample engine cannot make is refused
    // as such, whatever state its output path is in.
    if (!request.streaming)
        gorblet::run::check_sample_request(request);
    gorblet::run::check_targets(request);
    if (!request.streaming)
        return gorblet::run::run_samples(request, observer);
    return gorblet::run::run_streaming(request, observer, cache);
}

} // namespace

Result run(const Request& request, Observer& observer) {
    return run_on(request, observer, nullptr);
}

Result run(const Request& request, Observer& observer, gorblet::run::MaterialCache& inputs) {
    return run_on(request, observer, &inputs);
}

} // namespace gorblet::run
