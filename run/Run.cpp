#include "run/run.h"

#include "run/RunInternal.h"

#include "run/Output.h"

#include "io/Files.h"
#include "memory/BigBuffer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace gorblet_run {

std::int64_t target_frames(const std::optional<double>& seconds, int rateHz,
                           std::int64_t inputFrames) {
    if (!seconds)
        return inputFrames;
    if (!(*seconds > 0))
        return 0;
    // The small allowance keeps a length typed in decimals (2.3 s) from
    // gaining a frame to the rounding of its binary form.
    return static_cast<std::int64_t>(std::ceil(*seconds * rateHz - 1e-6));
}

void check_sample_request(const Request& request) {
    if (request.inputs.size() != 1)
        throw std::invalid_argument("the sample engine scrambles one input");
    if (request.output == "-" || container_of(request.output) != Container::wav)
        throw std::invalid_argument("the sample engine writes a WAV file only");
    if (!request.silenceThreshold)
        throw std::invalid_argument("the sample engine takes a fixed silence threshold");
    if (request.lengthSeconds && std::isinf(*request.lengthSeconds))
        throw std::invalid_argument("the sample engine writes a file, which must end");
}

RunError no_material(const std::string& input, std::int64_t inputFrames) {
    if (inputFrames == 0)
        return RunError(input + " holds no audio frames");
    return NoSoundError(input);
}

std::int64_t longest(const std::vector<Stretch>& stretches) {
    std::int64_t best = 0;
    for (const Stretch& s : stretches)
        best = std::max(best, s.frames);
    return best;
}

std::int64_t longest_heard(const Plan& plan, const PauseFree& material, std::int64_t fadeFrames) {
    std::int64_t best = longest(stretches_of(plan, material));
    if (fadeFrames <= 0 || material.frames() == 0)
        return best;
    const std::vector<Piece>& pieces = plan.pieces;
    for (std::size_t j = 0; j + 1 < pieces.size(); ++j) {
        const std::int64_t tail = std::min(fadeFrames, pieces[j + 1].frames);
        material.forEachRun(pieces[j].start, pieces[j].frames + tail,
                            [&](std::int64_t, std::int64_t n) { best = std::max(best, n); });
    }
    return best;
}

} // namespace gorblet_run

std::string loop_fade_too_long(double loopFadeMs, double outputSeconds) {
    // The shortest decimals that read back to the values.
    const auto shortest = [](double value) {
        char text[64];
        const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
        return ec == std::errc() ? std::string(text, end) : std::string("?");
    };
    return "--loop-fade " + shortest(loopFadeMs) + " ms is longer than the output, " +
           shortest(outputSeconds) + " s; give a shorter --loop-fade or a longer --length";
}

Result run(const Request& request, Observer& observer) {
    // The big blocks kept for reuse go back with the run, whatever its end:
    // nothing of the audio is held once it is over.
    struct GiveBack {
        ~GiveBack() { releaseKeptBuffers(); }
    } giveBack;
    if (!request.streaming)
        gorblet_run::check_sample_request(request);
    gorblet_run::check_targets(request);
    if (!request.streaming)
        return gorblet_run::run_samples(request, observer);
    return gorblet_run::run_streaming(request, observer);
}
