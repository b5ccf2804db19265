#include "run/run.h"

#include "run/RunInternal.h"

#include "run/Output.h"

#include "memory/BigBuffer.h"
#include "wav/Files.h"

#include <algorithm>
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

void check_targets(const Request& request) {
    // What the build cannot do is said before any work.
    const StreamingOptions options = request.streaming.value_or(StreamingOptions{});
    if (options.loudnessLufs && !loudness_supported())
        throw RunError("this build of gorblet cannot measure loudness (it has no libebur128); "
                       "take --level instead");
    if (request.output != "-" && container_of(request.output) == Container::flac &&
        !flac_supported())
        throw RunError("cannot write " + request.output +
                       ": this build of gorblet writes WAV files only");
    for (const std::string* target : {&request.output, &options.editList}) {
        if (target->empty() || *target == "-")
            continue;
        const auto existing = identity_of(*target);
        for (const std::string& input : request.inputs)
            if (existing && existing == identity_of(input))
                throw RunError(*target + " is the input " + input +
                               " itself; gorblet never writes over its input");
        if (is_write_protected(*target))
            throw RunError("cannot write " + *target + ": " + *target + " is write-protected");
    }
    if (!options.editList.empty() && request.output != "-") {
        const auto out = identity_of(request.output);
        if (options.editList == request.output || (out && out == identity_of(options.editList)))
            throw RunError("the edit list " + options.editList + " would write over the output");
    }
}

void check_sample_request(const Request& request) {
    if (request.inputs.size() != 1)
        throw std::invalid_argument("the sample engine scrambles one input");
    if (request.output == "-" || container_of(request.output) != Container::wav)
        throw std::invalid_argument("the sample engine writes a WAV file only");
}

RunError no_material(const std::string& input, std::int64_t inputFrames) {
    if (inputFrames == 0)
        return RunError(input + " holds no audio frames");
    return RunError("no sound above the silence threshold in " + input);
}

std::int64_t longest(const std::vector<Stretch>& stretches) {
    std::int64_t best = 0;
    for (const Stretch& s : stretches)
        best = std::max(best, s.frames);
    return best;
}

} // namespace gorblet_run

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
