#include "run/run.h"

#include "run/RunInternal.h"

#include "run/Output.h"

#include "audio/sample.h"
#include "memory/BigBuffer.h"
#include "scramble/scramble.h"
#include "wav/Files.h"
#include "wav/WavFileForIO.h"

#include <algorithm>
#include <cmath>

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
    if (request.loudnessLufs && !loudness_supported())
        throw RunError("this build of gorblet cannot measure loudness (it has no libebur128); "
                       "take --level instead");
    // An output in memory is no file to check.
    const std::string& output = request.openSink ? std::string() : request.output;
    if (output != "-" && container_of(output) == Container::flac && !flac_supported())
        throw RunError("cannot write " + output + ": this build of gorblet writes WAV files only");
    for (const std::string* target : {&output, &request.editList}) {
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
    if (!request.editList.empty() && !output.empty() && output != "-") {
        const auto out = identity_of(output);
        if (request.editList == output || (out && out == identity_of(request.editList)))
            throw RunError("the edit list " + request.editList + " would write over the output");
    }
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

Result run_samples(const Request& request, Observer& observer) {
    const std::string& name = request.inputs.at(0);
    WavFileForIO input(name, request.maxInputFrames);
    for (const auto& warning : input.warnings())
        observer.warning(warning);
    WavFileForIO output;
    output.setPath(request.output);

    sample whole;
    sample pauseFree;
    sample piece;
    sample finalSample;

    // Every buffer is given back as soon as the next phase no longer needs
    // it: on hours of audio the input, the pause-free material and the
    // result do not fit in memory side by side many times over.
    observer.began(Phase::removePauses);
    input.export_sample(whole);
    input.releaseData();
    const PauseFree kept = remove_pauses_beyond(whole, piece, pauseFree, request.silenceThreshold);
    Result result;
    const std::int64_t inputFrames = whole.getLength();
    result.inputFrames = {inputFrames};
    result.keptFrames = {pauseFree.getLength()};
    whole.release();
    observer.ended(Phase::removePauses);

    const std::int64_t target =
        target_frames(request.lengthSeconds, frames_per_second, inputFrames);
    if (target + std::int64_t{request.intelligibility} * chunk_frames > max_wav_frames)
        throw RunError("a length of " + std::to_string(target / frames_per_second) +
                       " seconds is more than a WAV file can hold");
    // Without any sound there is nothing to cut pieces from, and the
    // assembly could never reach its length.
    if (pauseFree.getLength() == 0 && target > 0)
        throw no_material(name, inputFrames);

    observer.began(Phase::assemble);
    const Plan plan =
        plan_scramble(pauseFree.getLength(), request.intelligibility, target, request.draws(1));
    render_samples(plan, pauseFree, piece, finalSample,
                   [&](std::size_t pieces) { observer.piecesRendered(pieces); });
    pauseFree.release();
    piece.release();
    observer.ended(Phase::assemble);

    result.pieces = plan.pieces.size();
    // Only when asked for: the session never shows it, and on hours of
    // audio the list would be a megabyte more at the run's fullest.
    if (request.measureOutput)
        result.longestStretchFrames = longest(stretches_of(plan, kept));
    result.outputFrames = finalSample.getLength();
    output.import_sample(std::move(finalSample));
    output.save(request.sync);
    return result;
}

} // namespace gorblet_run

Result run(const Request& request, Observer& observer) {
    // The big blocks kept for reuse go back with the run, whatever its end:
    // nothing of the audio is held once it is over.
    struct GiveBack {
        ~GiveBack() { releaseKeptBuffers(); }
    } giveBack;
    gorblet_run::check_targets(request);
    if (request.engine == Engine::samples)
        return gorblet_run::run_samples(request, observer);
    return gorblet_run::run_streaming(request, observer);
}
