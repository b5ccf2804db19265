// The sample engine, the interactive session's way: the whole input, the
// pause-free material, the piece buffer and the result held as samples,
// each given back as soon as the next phase no longer needs it.

#include "run/RunInternal.h"
#include "scramble/PortableRandom.h"

#include "run/Loudness.h"

#include "audio/sample.h"
#include "io/Files.h"
#include "scramble/scramble.h"
#include "wav/WavFileForIO.h"

#include <algorithm>
#include <memory>

namespace gorblet::run {

using namespace gorblet::audio;
using namespace gorblet::scramble;
using namespace gorblet::wav;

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
    const auto left = s.left_values();
    const auto right = s.right_values();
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
        name, std::min<std::uint64_t>(request.max_input_frames.value_or(max_sample_input_frames),
                                      max_sample_input_frames));
    for (const auto& warning : input.warnings())
        observer.warning(warning);
    WavFileForIO output;
    output.setPath(request.output);

    sample whole;
    sample pause_free;
    sample piece;
    sample final_sample;

    // Every buffer is given back as soon as the next phase no longer needs
    // it: on hours of audio the input, the pause-free material and the
    // result do not fit in memory side by side many times over.
    observer.began(Phase::remove_pauses);
    input.export_sample(whole);
    input.release_data();
    const PauseFree kept =
        remove_pauses_beyond(whole, piece, pause_free, *request.silence_threshold);
    Result result;
    const std::int64_t input_frames = whole.getLength();
    result.input_frames = {input_frames};
    result.kept_frames = {pause_free.getLength()};
    result.thresholds = {*request.silence_threshold};
    whole.release();
    observer.progress(Phase::remove_pauses, input_frames, input_frames);
    observer.ended(Phase::remove_pauses);

    const std::int64_t target =
        target_frames(request.length_seconds, frames_per_second, input_frames);
    if (target + std::int64_t{request.intelligibility} * chunk_frames > max_wav_frames)
        throw RunError("a length of " + std::to_string(target / frames_per_second) +
                       " seconds is more than a WAV file can hold");
    // Without any sound there is nothing to cut pieces from, and the
    // assembly could never reach its length.
    if (pause_free.getLength() == 0 && target > 0)
        throw no_material(name, input_frames);

    observer.began(Phase::assemble);
    // The output's folder tried before the assembly, where the streaming
    // engine opens its output: a run that cannot write its file says so
    // before the work, not after it. A FIFO or a device is not opened
    // twice: its reader would see the first close as the end.
    if (gorblet::io::target_kind(request.output) != gorblet::io::TargetKind::stream) {
        const gorblet::io::AtomicFile trial(request.output, {.sync = false});
    }
    const Plan plan = plan_scramble(pause_free.getLength(), request.intelligibility, target,
                                    talker_draw(request.seed, 1));
    result.output_frames = plan.frames;
    observer.scanned(result);
    std::int64_t rendered = 0;
    render_samples(plan, pause_free, piece, final_sample, [&](std::size_t pieces) {
        rendered += plan.pieces[pieces - 1].frames;
        check_interrupt();
        observer.progress(Phase::assemble, rendered, plan.frames);
        observer.piece_done(pieces);
    });
    pause_free.release();
    piece.release();
    observer.ended(Phase::assemble);

    result.pieces = plan.pieces.size();
    result.output_frames = final_sample.getLength();
    // Only when asked for: the session never shows them, and on hours of
    // audio the list of stretches would be a megabyte more at the run's
    // fullest.
    if (request.measure_output) {
        result.longest_stretch_frames = longest(stretches_of(plan, kept));
        const Measured m = measure_of(final_sample);
        result.rms_db = to_db(m.measure.rms());
        result.peak_db = to_db(m.measure.peak);
        if (LoudnessMeter::available())
            result.loudness_lufs = m.lufs;
    }
    output.import_sample(std::move(final_sample));
    output.save(request.sync);
    return result;
}

} // namespace gorblet::run
