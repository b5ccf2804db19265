// The streaming engine: every input is read block by block to find its
// pauses (decoded once into a scratch file when it is not 16-bit stereo at
// the output rate, in float when it is kept at full resolution), each
// talker's plan is made, the gain that brings the mix to its level is
// found, and the output is written block by block with every piece read
// from its input by position. Memory stays constant however long the
// inputs and the output are.

#include "run/RunInternal.h"

#include "io/Files.h"
#include "run/Blocks.h"
#include "run/Endless.h"
#include "run/Loudness.h"
#include "run/Material.h"
#include "run/MaterialCache.h"
#include "run/Mix.h"
#include "run/Onto.h"
#include "run/Output.h"
#include "run/Report.h"
#include "run/Scene.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace gorblet::run {

using namespace gorblet::io;

namespace {

/// A loop's crossfade longer than an output whose length is the longest
/// input's, refused as soon as the inputs are open.
void check_loop_fade(const Request& request, const Material& material) {
    const StreamingOptions& options = *request.streaming;
    if (!options.loop || request.length_seconds)
        return;
    const auto rate = static_cast<int>(options.format.rate_hz);
    std::int64_t longest_input = 0;
    for (std::size_t i = 0; i < material.size(); ++i)
        longest_input = std::max(longest_input, material.header_frames(i));
    if (std::lround(options.loop_fade_ms * rate / 1000.0) > longest_input)
        throw RunError(
            loop_fade_too_long(options.loop_fade_ms, static_cast<double>(longest_input) / rate));
}

/// 1 when the mix stays at its level.
double level_of(const Request& request, Blocks& blocks, Observer& observer) {
    const StreamingOptions& options = *request.streaming;
    if (!blocks.levels())
        return 1;
    const Measured before = blocks.measure(options.level.lufs.has_value());
    const LevelGain level =
        level_gain(before.measure, before.lufs, {options.level.rms_db, options.level.lufs});
    if (!level.warning.empty())
        observer.warning(level.warning);
    return level.gain;
}

/// The frames of the crossfade at each join, as Blocks makes them.
std::int64_t fade_frames(const Request& request) {
    const StreamingOptions& options = *request.streaming;
    return std::lround(options.render.fade_ms * options.format.rate_hz / 1000.0);
}

/// A talker's gain in dB in the mix brought to its level by `gain`.
double talker_gain_db(const Talker& t, double gain) {
    return 20 * std::log10(t.gain * gain);
}

} // namespace

/// The edit list, a talker's rows at a time: each talker's stretches are
/// made again for it and let go before the next. It is put in place only
/// after the output.
std::unique_ptr<EditListWriter> write_edit_list(const Request& request, const Scramble& scramble,
                                                const Material& material, double gain) {
    std::vector<std::uint32_t> rates;
    std::vector<int> thresholds;
    for (std::size_t i = 0; i < material.size(); ++i) {
        rates.push_back(material.file_rate_hz(i));
        thresholds.push_back(material.pause_free(i).threshold);
    }
    auto list = std::make_unique<EditListWriter>(
        request, static_cast<int>(request.streaming->format.rate_hz), std::move(rates), thresholds);
    std::vector<EditRow> rows;
    for (std::size_t k = 0; k < scramble.talkers.size(); ++k) {
        const Talker& t = scramble.talkers[k];
        rows.clear();
        add_talker_rows(rows, static_cast<int>(k) + 1, t.input, talker_gain_db(t, gain), t.plan,
                        material.pause_free(t.input),
                        {fade_frames(request), scramble.length, scramble.loop_fade});
        list->add(rows);
    }
    return list;
}

/// The report of the run into its file, to be put in place after the
/// output; none when it goes to standard output, which the caller writes.
std::unique_ptr<AtomicFile> write_report(const Request& request, const Result& result) {
    const StreamingOptions& options = *request.streaming;
    if (options.sides.report.empty() || options.sides.report == "-")
        return nullptr;
    const std::string text = report_json(request, result) + "\n";
    auto file = std::make_unique<AtomicFile>(options.sides.report,
                                             AtomicFile::Options{.sync = request.sync});
    file->write(text.data(), text.size());
    return file;
}

/// What the run made, for the result.
Result scanned_of(const Request& request, const Material& material, std::int64_t output_frames) {
    Result result;
    result.rate_hz = static_cast<int>(request.streaming->format.rate_hz);
    for (std::size_t i = 0; i < material.size(); ++i) {
        result.input_frames.push_back(material.input_frames(i));
        result.kept_frames.push_back(material.pause_free(i).frames());
        result.input_rates_hz.push_back(material.file_rate_hz(i));
        result.thresholds.push_back(material.pause_free(i).threshold);
    }
    result.output_frames = output_frames;
    return result;
}

Result result_of(const Request& request, const Material& material, const Scramble& scramble,
                 const Measured& after, double gain) {
    Result result = scanned_of(request, material, scramble.length);
    const std::int64_t fade_length = fade_frames(request);
    result.talkers = static_cast<int>(scramble.talkers.size());
    result.pieces = scramble.pieces;
    result.output_frames = scramble.length;
    for (const Talker& t : scramble.talkers) {
        // Told with the output's measures only: it takes a walk over every
        // piece, which is no small part of a short babble's making.
        if (request.measure_output)
            result.longest_stretch_frames =
                std::max(result.longest_stretch_frames,
                         longest_heard(t.plan, material.pause_free(t.input), fade_length));
        result.talker_info.push_back({t.input, talker_gain_db(t, gain), t.voice,
                                      in_scene(request.streaming->render.layout)
                                          ? std::optional<spatial::Direction>(t.direction)
                                          : std::nullopt});
    }
    if (request.measure_output) {
        result.rms_db = to_db(after.measure.rms());
        result.peak_db = to_db(after.measure.peak);
        if (LoudnessMeter::available())
            result.loudness_lufs = after.lufs;
    }
    return result;
}

Result run_streaming(const Request& request, Observer& observer, MaterialCache* cache) {
    const StreamingOptions& options = *request.streaming;
    // A target is read while the inputs are, and tells its warnings after.
    std::future<ReadTarget> reading;
    if (!options.target.path.empty())
        reading = read_target(options.target.path, material_options(request));
    MaterialOptions inputs = material_options(request);
    inputs.opened = [&request](const Material& m) { check_loop_fade(request, m); };
    // What several talkers read over and over.
    if (request.inputs.size() > 1 || options.render.talkers > 1)
        inputs.hold_bytes = held_material_bytes;
    const Material material(request.inputs, inputs, observer, cache);
    // A file that holds no audio at all is refused however long the output
    // was to be; the session's own reading keeps its rule for it.
    if (!request.wav_only)
        for (std::size_t i = 0; i < material.size(); ++i)
            if (material.input_frames(i) == 0)
                throw no_material(material.path(i), 0);
    if (reading.valid()) {
        const ReadTarget target = reading.get();
        for (const std::string& line : target.warnings)
            observer.warning(line);
        return run_onto(request, material, *target.material, observer);
    }
    if (request.length_seconds && std::isinf(*request.length_seconds))
        return run_endless(request, material, observer);
    const Scramble scramble =
        plan_talkers(request, material, static_cast<int>(options.format.rate_hz));
    observer.scanned(scanned_of(request, material, scramble.length));

    observer.began(Phase::assemble);
    Blocks blocks(request, material, scramble, observer);
    const double gain = level_of(request, blocks, observer);
    const std::unique_ptr<AudioSink> sink =
        open_sink(request.output, options.format, static_cast<std::uint64_t>(scramble.length),
                  request.sync, options.container, options.chunks);
    // Each talker's track beside the mix, in the same format.
    std::optional<StemFolder> stem_folder;
    std::vector<std::unique_ptr<AudioSink>> stems;
    if (!options.sides.stems.empty()) {
        stem_folder.emplace(options.sides.stems);
        for (const std::string& path : stem_paths(request))
            stems.push_back(open_sink(path, options.format,
                                      static_cast<std::uint64_t>(scramble.length), request.sync,
                                      options.container, options.chunks));
    }
    const Measured after = blocks.write(*sink, gain, request.measure_output, stems);
    const Result result = result_of(request, material, scramble, after, gain);
    std::unique_ptr<EditListWriter> list;
    if (!options.sides.edit_list.empty())
        list = write_edit_list(request, scramble, material, gain);
    const std::unique_ptr<AtomicFile> report = write_report(request, result);
    std::vector<AudioSink*> sides;
    for (const std::unique_ptr<AudioSink>& stem : stems)
        sides.push_back(stem.get());
    commit_outputs(request, *sink, list.get(), report.get(), sides);
    if (stem_folder)
        stem_folder->keep();
    observer.ended(Phase::assemble);
    return result;
}

Result run_on(const Request& request, const Material& material, AudioSink& sink,
              Observer& observer) {
    check_targets(request);
    const Scramble scramble =
        plan_talkers(request, material, static_cast<int>(request.streaming->format.rate_hz));
    observer.began(Phase::assemble);
    Blocks blocks(request, material, scramble, observer);
    const double gain = level_of(request, blocks, observer);
    const Measured after = blocks.write(sink, gain, request.measure_output);
    std::unique_ptr<EditListWriter> list;
    if (!request.streaming->sides.edit_list.empty())
        list = write_edit_list(request, scramble, material, gain);
    if (list) {
        // Both in place, or neither.
        FileSet set;
        sink.commit_with(set);
        list->commit_with(set);
        set.commit();
    } else {
        sink.commit();
    }
    observer.ended(Phase::assemble);
    return result_of(request, material, scramble, after, gain);
}

} // namespace gorblet::run
