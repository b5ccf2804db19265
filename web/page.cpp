// The page's run: recordings the browser decoded, handed over as float
// samples, made into babble by the command line's own road (its options,
// its request, its engine), into a WAV file and an edit list in the
// module's memory file system, with what the pictures need beside.

#include "web/page.h"

#include "app/cli.h"
#include "app/options.h"
#include "audio/escape.h"
#include "run/Material.h"
#include "run/MaterialCache.h"
#include "run/Onto.h"
#include "run/Output.h"
#include "run/Report.h"
#include "run/RunInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <sstream>
#include <utility>

namespace gorblet::web {

using namespace gorblet::app;
using namespace gorblet::run;
using namespace gorblet::wav;

namespace {

/// Tells the page of the work's phases and progress, and keeps what the
/// run read past.
class PageObserver : public Observer {
public:
    explicit PageObserver(const ProgressCallback& tell) : callback(tell) {}
    // Sends 0 of 1 so that the page hears of a new phase at once, with a total that is not zero,
    // before the first real count arrives.
    void began(Phase phase) override { tell(phase, 0, 1); }
    void progress(Phase phase, std::int64_t done, std::int64_t total) override {
        tell(phase, done, total);
    }
    void warning(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;

private:
    // Folds the phases into the two words the page knows: remove_pauses becomes "scan", whatever
    // else runs becomes "mix". An empty callback is skipped, since calling an empty std::function
    // throws.
    void tell(Phase phase, std::int64_t done, std::int64_t total) {
        if (callback)
            callback(phase == Phase::remove_pauses ? "scan" : "mix", static_cast<double>(done),
                     static_cast<double>(total));
    }
    // A reference, not a copy: the callback given to the constructor must outlive the observer. In
    // make() it is the caller's argument, which does.
    const ProgressCallback& callback;
};

// Quotes `text` as a JSON string. Quotation marks, backslashes and bytes below 0x20 are escaped;
// bytes from 0x80 up pass unchanged, so UTF-8 text stays UTF-8.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a
        // control character in the test below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_strings(const std::vector<std::string>& lines) {
    std::string out = "[";
    for (std::size_t i = 0; i < lines.size(); ++i)
        out += (i ? "," : "") + json_string(lines[i]);
    return out + "]";
}

/// The stretches of input frames kept as speech, as [first, end) pairs of
/// chunks joined where they follow each other.
std::string kept_spans(const PauseFree& map) {
    // The pairs go into one flat array. With chunks 2, 3, 4, 7 of 100 frames and 750 input frames
    // the result is [200,500,700,750]: the first three join, and the last pair is cut from 800 to
    // 750.
    std::string out = "[";
    bool first = true;
    for (std::size_t i = 0; i < map.chunks.size();) {
        // Moves `j` past the run of consecutive chunk numbers that starts at `i`, so the run
        // covers chunks i to j - 1 and the next one starts at `j`.
        std::size_t j = i + 1;
        while (j < map.chunks.size() && map.chunks[j] == map.chunks[j - 1] + 1)
            ++j;
        // Widened before multiplying, so that the frame position is computed in 64 bits.
        const std::int64_t from = std::int64_t{map.chunks[i]} * map.chunk_frames;
        const std::int64_t to =
            std::min(map.input_frames, (std::int64_t{map.chunks[j - 1]} + 1) * map.chunk_frames);
        out += (first ? "" : ",") + std::to_string(from) + "," + std::to_string(to);
        first = false;
        i = j;
    }
    return out + "]";
}

/// The recording named `name`, opened at `rate_hz` and held in memory.
std::unique_ptr<AudioInput> opened(const std::vector<Recording>& recordings,
                                   const std::string& name, std::uint32_t rate_hz, bool means) {
    // Names are unique because Page::add replaces, so the first match is the only one. A recording
    // with samples is read from memory, one without from the file of that name; both have the same
    // frame limit. The recording stays in the list, ready for another run.
    for (const Recording& r : recordings)
        if (r.name == name)
            return AudioInput::held(
                r.audio ? AudioInput::from_memory(name, *r.audio, rate_hz, max_stream_input_frames)
                        : AudioInput::open(name, rate_hz, max_stream_input_frames),
                rate_hz, means);
    throw RunError("cannot open " + name + ": no such recording was dropped");
}

/// The answer of a run that failed, which leaves no file of its own behind.
std::string failed(const std::string& line) {
    // On an early failure these files may not exist; std::remove then only returns an error, which
    // is ignored.
    std::remove(Page::output_path);
    std::remove(Page::edits_path);
    return "{\"error\":" + json_string(line) + "}";
}

} // namespace

void Page::add(std::string name, std::optional<MemoryAudio> audio) {
    // A replaced recording keeps its place in the list. Passing no audio over one that had samples
    // drops them, and the name is then read from the file system.
    for (Recording& r : recordings)
        if (r.name == name) {
            r.audio = std::move(audio);
            return;
        }
    recordings.push_back({std::move(name), std::move(audio)});
}

void Page::clear() {
    recordings.clear();
}

std::string Page::make(const std::vector<std::string>& args, const ProgressCallback& progress) {
    // Removed before anything can fail, so that an earlier run's files are never taken for this
    // one's.
    std::remove(output_path);
    std::remove(edits_path);
    Options options;
    try {
        options = parse_options(args);
    } catch (const UsageError& e) {
        return failed("gorblet: " + printable(e.what()));
    }
    if (!options.short_circuit.empty())
        return failed(options.short_circuit);
    // Fixed once here, because the run, the "seed" field and the repeatable command line must all
    // carry the same number.
    const std::uint32_t seed = options.seed.value_or(clock_seed());
    Request& request = finish_request(options, seed);
    StreamingOptions& streaming = *request.streaming;
    // The page's files, in the module's memory; no thread beside this one.
    // The report names the output the command line would write.
    const std::string named_output = request.output;
    request.output = output_path;
    request.sync = false;
    request.measure_output = true;
    streaming.sides.edit_list = edits_path;
    // No report file is written; the report travels inside the JSON answer.
    streaming.sides.report.clear();
    streaming.scratch_folder = "/tmp";
    streaming.render.threads = 1;

    PageObserver observer(progress);
    // Taken before the work starts, for the out-of-memory message below.
    const std::string first_input = request.inputs.empty() ? "" : printable(request.inputs.front());
    try {
        MaterialOptions reading = material_options(request);
        // What the browser decoded is float: kept so, as a file of float
        // samples is.
        if (reading.resolution == Resolution::of_inputs)
            reading.resolution = Resolution::full;
        const std::uint32_t rate = streaming.format.rate_hz;
        const bool means = streaming.format.channels == 1;
        std::vector<std::unique_ptr<AudioInput>> inputs;
        for (const std::string& name : request.inputs) {
            inputs.push_back(opened(recordings, name, rate, means));
            // Collected now, because the inputs are moved into the Material after this loop.
            for (const std::string& line : inputs.back()->warnings())
                observer.warning(line);
        }
        const Material material(std::move(inputs), reading, observer);
        for (std::size_t i = 0; i < material.size(); ++i)
            if (material.input_frames(i) == 0)
                throw no_material(material.path(i), 0);

        Result result;
        if (!streaming.target.path.empty()) {
            std::vector<std::unique_ptr<AudioInput>> target;
            target.push_back(opened(recordings, streaming.target.path, rate, false));
            for (const std::string& line : target.back()->warnings())
                observer.warning(line);
            const Material read(std::move(target), target_options(reading), observer);
            result = run_onto(request, material, read, observer);
        } else {
            // The longest input goes into target_frames along with the requested length, so the
            // material must be read before the sink can be opened with its frame count.
            std::int64_t longest = 0;
            for (std::size_t i = 0; i < material.size(); ++i)
                longest = std::max(longest, material.input_frames(i));
            const std::int64_t frames =
                target_frames(request.length_seconds, static_cast<int>(rate), longest);
            const std::unique_ptr<AudioSink> sink = open_sink(
                request.output, streaming.format, static_cast<std::uint64_t>(frames), false);
            result = run_on(request, material, *sink, observer);
        }
        // Has to come before the JSON is built, which copies the observer's lines.
        for (const std::string& line : material_warnings(request, result))
            observer.warning(line);
        request.output = named_output;

        // The report goes in unquoted, as JSON of its own, while the statistics are plain text and
        // become a string.
        std::ostringstream json;
        json << "{\"seed\":" << seed << ",\"rate\":" << result.rate_hz
             << ",\"channels\":" << streaming.format.channels
             << ",\"frames\":" << result.output_frames
             << ",\"loop\":" << (streaming.loop ? "true" : "false")
             << ",\"command\":" << json_string(command_line_of(options, seed))
             << ",\"stats\":" << json_string(stats_text(result))
             << ",\"report\":" << report_json(request, result)
             << ",\"warnings\":" << json_strings(observer.lines) << ",\"inputs\":[";
        for (std::size_t i = 0; i < material.size(); ++i) {
            const PauseFree& map = material.pause_free(i);
            json << (i ? "," : "") << "{\"name\":" << json_string(material.path(i))
                 << ",\"frames\":" << material.input_frames(i) << ",\"threshold\":" << map.threshold
                 << ",\"kept_frames\":" << map.frames() << ",\"kept\":" << kept_spans(map) << "}";
        }
        json << "]}";
        return json.str();
    } catch (const NoSoundError& e) {
        return failed("gorblet: " + printable(e.what()) +
                      "; a lower --threshold keeps quieter sound");
    } catch (const std::bad_alloc&) {
        // Handled ahead of std::exception, its base class, whose handler would otherwise answer
        // with the bare what() text.
        return failed("gorblet: out of memory while scrambling " + first_input);
    } catch (const std::exception& e) {
        return failed("gorblet: " + printable(e.what()));
    }
}

} // namespace gorblet::web
