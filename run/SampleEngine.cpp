// The sample engine, the interactive session's way: the whole input, the
// pause-free material, the piece buffer and the result held as samples,
// each given back as soon as the next phase no longer needs it.

#include "run/RunInternal.h"

#include "run/Loudness.h"

#include "audio/sample.h"
#include "scramble/scramble.h"
#include "wav/WavFileForIO.h"

#include <algorithm>
#include <memory>

namespace gorblet_run {
namespace {

/// What the sample engine measures of its result: the values the file
/// will hold, a block at a time.
Measured measure_of(const sample& s) {
    constexpr std::size_t block = stream_block_frames;
    std::unique_ptr<LoudnessMeter> meter;
    if (LoudnessMeter::available())
        meter = std::make_unique<LoudnessMeter>(2, frames_per_second);
    Measured m;
    std::vector<float> values(2 * block);
    const auto left = s.leftValues();
    const auto right = s.rightValues();
    for (std::size_t first = 0; first < left.size(); first += block) {
        const std::size_t n = std::min(block, left.size() - first);
        for (std::size_t i = 0; i < n; ++i) {
            values[2 * i] = static_cast<float>(static_cast<std::int16_t>(left[first + i]));
            values[2 * i + 1] = static_cast<float>(static_cast<std::int16_t>(right[first + i]));
        }
        m.measure.add(values.data(), 2 * n);
        if (meter)
            meter->add(values.data(), n, 2);
    }
    m.lufs = meter ? meter->lufs() : 0;
    return m;
}

} // namespace

Result run_samples(const Request& request, Observer& observer) {
    const std::string& name = request.inputs.at(0);
    WavFileForIO input(
        name, std::min<std::uint64_t>(request.maxInputFrames.value_or(max_sample_input_frames),
                                      max_sample_input_frames));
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
    const PauseFree kept = remove_pauses_beyond(whole, piece, pauseFree, *request.silenceThreshold);
    Result result;
    const std::int64_t inputFrames = whole.getLength();
    result.inputFrames = {inputFrames};
    result.keptFrames = {pauseFree.getLength()};
    result.thresholds = {*request.silenceThreshold};
    whole.release();
    observer.progress(Phase::removePauses, inputFrames, inputFrames);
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
    std::int64_t rendered = 0;
    render_samples(plan, pauseFree, piece, finalSample, [&](std::size_t pieces) {
        rendered += plan.pieces[pieces - 1].frames;
        observer.progress(Phase::assemble, rendered, plan.frames);
        observer.pieceDone(pieces);
    });
    pauseFree.release();
    piece.release();
    observer.ended(Phase::assemble);

    result.pieces = plan.pieces.size();
    result.outputFrames = finalSample.getLength();
    // Only when asked for: the session never shows them, and on hours of
    // audio the list of stretches would be a megabyte more at the run's
    // fullest.
    if (request.measureOutput) {
        result.longestStretchFrames = longest(stretches_of(plan, kept));
        const Measured m = measure_of(finalSample);
        result.rmsDb = to_db(m.measure.rms());
        result.peakDb = to_db(m.measure.peak);
        if (LoudnessMeter::available())
            result.loudnessLufs = m.lufs;
    }
    output.import_sample(std::move(finalSample));
    output.save(request.sync);
    return result;
}

} // namespace gorblet_run
