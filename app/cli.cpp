#include "app/cli.h"

#include "app/batch.h"
#include "app/options.h"
#include "app/progress.h"
#include "app/terminal.h"
#include "audio/escape.h"
#include "audio/text.h"
#include "io/Files.h"
#include "run/Report.h"
#include "run/Run.h"
#include "scramble/PortableRandom.h"
#include "scramble/Voices.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace gorblet::app {

using namespace gorblet::audio;
using namespace gorblet::run;
using namespace gorblet::scramble;

std::uint32_t clock_seed() {
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    const auto bits = static_cast<std::uint64_t>(ticks);
    // Folds the high half into the low one, so both reach the 32-bit seed: 0x0000000100000005
    // gives 1 ^ 5 = 4. The cast to unsigned above makes the shift fill with zeros.
    return static_cast<std::uint32_t>(bits ^ (bits >> 32));
}

namespace {

std::string decibels(double value, const char* unit) {
    // Silence has a level of minus infinity; every value that is not finite takes this branch.
    return std::isfinite(value) ? one_decimal(value) + " " + unit : std::string("-inf ") + unit;
}

/// The edit list's line for talker `k`'s voice; its formants only when
/// they are moved, so that a run of pitch alone writes the lines it always
/// did.
std::string voice_comment(int k, const Voice& voice, bool formants) {
    char line[96];
    if (formants)
        std::snprintf(line, sizeof line, "talker %d shift %+.2f semitones, formants %+.2f %%", k,
                      voice.semitones, voice.formant_percent);
    else
        std::snprintf(line, sizeof line, "talker %d shift %+.2f semitones", k, voice.semitones);
    return line;
}

} // namespace

std::string stats_text(const Result& r) {
    const double rate = r.rate_hz;
    std::int64_t input = 0;
    std::int64_t kept = 0;
    // Both vectors are read at the same index, so kept_frames needs an entry for each input.
    for (std::size_t i = 0; i < r.input_frames.size(); ++i) {
        input += r.input_frames[i];
        kept += r.kept_frames[i];
    }
    // No input frames counts as 0 % instead of dividing by zero. Adding 0.5 before the cast below
    // rounds to nearest: 30000 of 48000 frames is 62.5, shown as 63.
    const double share =
        input == 0 ? 0 : 100.0 * static_cast<double>(kept) / static_cast<double>(input);
    std::ostringstream line;
    line << (r.input_frames.size() == 1 ? "input " : "inputs ")
         << one_decimal(static_cast<double>(input) / rate) << " s, kept "
         << one_decimal(static_cast<double>(kept) / rate) << " s (" << static_cast<int>(share + 0.5)
         << " %), " << r.pieces << (r.pieces == 1 ? " piece" : " pieces")
         << ", longest original stretch "
         << static_cast<long long>(static_cast<double>(r.longest_stretch_frames) * 1000 / rate +
                                   0.5)
         << " ms; output " << one_decimal(static_cast<double>(r.output_frames) / rate) << " s, "
         << r.talkers << (r.talkers == 1 ? " talker" : " talkers") << ", RMS "
         << decibels(r.rms_db, "dBFS") << ", peak " << decibels(r.peak_db, "dBFS");
    if (r.loudness_lufs)
        line << ", loudness " << decibels(*r.loudness_lufs, "LUFS");
    return line.str();
}

namespace {

/// The bext chunk of a file made now by `command`.
BroadcastInfo broadcast_info(const std::string& command) {
    const std::time_t now = std::time(nullptr);
    // Requests are finished on the main thread, one at a time.
    const std::tm local = *std::localtime(&now);
    char date[16];
    char time[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    return {command, "gorblet", date, time};
}

} // namespace

Request& finish_request(Options& options, std::uint32_t seed) {
    Request& request = options.request;
    request.output = output_path(options);
    request.seed = seed;
    StreamingOptions& streaming = *request.streaming;
    streaming.render.full_resolution = true;
    streaming.sides.command = command_line_of(options, seed);
    streaming.sides.edit_list_comments = {"gorblet " GORBLET_VERSION,
                                          "seed " + std::to_string(seed),
                                          "command " + streaming.sides.command};
    for (std::size_t i = 0; i < request.inputs.size(); ++i)
        streaming.sides.edit_list_comments.push_back("input " + std::to_string(i + 1) + " " +
                                                     printable(request.inputs[i]));
    // The session's own file stays byte for byte the session's.
    if (!options.as_session) {
        streaming.chunks.software = "gorblet " GORBLET_VERSION;
        streaming.chunks.loop = streaming.loop;
        if (options.bwf)
            streaming.chunks.bext = broadcast_info(streaming.sides.command);
    }
    if (streaming.render.shifts_voices()) {
        const int talkers = talker_count(options);
        const VoiceRange range{streaming.render.voices, streaming.render.formants};
        for (int k = 1; k <= talkers; ++k)
            streaming.sides.edit_list_comments.push_back(
                voice_comment(k, talker_voice(seed, k, talkers, range, streaming.render.voice_bank),
                              streaming.render.formants > 0));
    }
    if (!streaming.target.path.empty())
        streaming.sides.edit_list_comments.push_back("target " + printable(streaming.target.path));
    // The report gives the output's levels: they are measured for it.
    if (!streaming.sides.report.empty())
        request.measure_output = true;
    return request;
}

namespace {

/// A message of the program, on a line of its own; names in it may hold
/// anything a file name can.
void report(const std::string& message) {
    std::cerr << "gorblet: " << printable(message) << '\n';
}

/// Tells `to` everything, and prints `note` (when there is one) as the work
/// begins: a run refused before it, for a target or an input that cannot
/// be opened, has made nothing that its seed would make again.
class NoteAtStart : public Observer {
public:
    NoteAtStart(Observer& inner, std::string text, const Request& run)
        : to(inner), note(std::move(text)), request(run) {}
    void began(Phase phase) override {
        tell_note();
        to.began(phase);
    }
    /// What the inputs hold for the output is told before it is made: a
    /// render of hours is not waited for to hear that it repeats.
    void scanned(const Result& inputs) override {
        tell_note();
        for (const std::string& line : material_warnings(request, inputs))
            to.warning(line);
    }
    void ended(Phase phase) override { to.ended(phase); }
    void progress(Phase phase, std::int64_t done, std::int64_t total) override {
        to.progress(phase, done, total);
    }
    void piece_done(std::size_t pieces) override { to.piece_done(pieces); }
    void warning(const std::string& text) override { to.warning(text); }

private:
    void tell_note() {
        if (!note.empty())
            std::cerr << note;
        note.clear();
    }

    Observer& to;
    std::string note;
    const Request& request;
};

/// Each stretch of the speech heard this many times or more on average is
/// heard again within seconds: a fragment stands out.
constexpr double audible_repeats = 4.5;

} // namespace

std::vector<std::string> material_warnings(const Request& request, const Result& r) {
    std::vector<std::string> lines;
    const double rate = r.rate_hz;
    std::size_t shortest = 0;
    for (std::size_t i = 0; i < r.kept_frames.size(); ++i) {
        // Strictly less than half: 1000 of 2000 frames gives no warning, 999 does. The percentage
        // is cut, not rounded, so 49.95 reads as 49 and never as 50. An input of no frames fails
        // the test, which keeps the division below from a zero divisor.
        if (2 * r.kept_frames[i] < r.input_frames[i])
            lines.push_back(
                "only " +
                std::to_string(static_cast<int>(100.0 * static_cast<double>(r.kept_frames[i]) /
                                                static_cast<double>(r.input_frames[i]))) +
                " % of " + request.inputs[i] + " is above the silence threshold (" +
                std::to_string(r.thresholds[i]) +
                " on the 16-bit scale) and kept; a lower --threshold keeps more");
        // On a tie the earlier input stays the shortest.
        if (r.kept_frames[i] < r.kept_frames[shortest])
            shortest = i;
    }
    // Every talker reads its input from start to end and round again, the
    // output's length of it; the input with the least speech repeats most.
    // Babble without end is heard a stretch at a time, and says nothing of it.
    const bool endless = request.length_seconds && std::isinf(*request.length_seconds);
    // The test for kept frames above zero guards the division by `speech`; the test for an empty
    // vector guards the index.
    if (!endless && !r.kept_frames.empty() && r.kept_frames[shortest] > 0) {
        const double speech = static_cast<double>(r.kept_frames[shortest]) / rate;
        const double heard = static_cast<double>(r.output_frames) / rate / speech;
        // With 10 s of speech, 60 s of output is heard 6 times and warns, while 40 s gives 4 and
        // does not. The limit itself rounds up, so the smallest count printed is 5.
        if (heard >= audible_repeats)
            lines.push_back(
                request.inputs[shortest] + " holds " + one_decimal(speech) + " s of speech for " +
                one_decimal(static_cast<double>(r.output_frames) / rate) +
                " s of output: each stretch of it is heard about " +
                std::to_string(std::lround(heard)) + " times; more or longer speech repeats less");
    }
    return lines;
}

int command_line(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_options(args);
        if (options.short_circuit.empty() && options.batch.empty() && output_path(options) == "-" &&
            is_terminal(stdout))
            throw UsageError("-o - writes the audio to standard output, which is a terminal; "
                             "send it to a pipe or a file");
    } catch (const UsageError& e) {
        report(e.what());
        std::cerr << "Try 'gorblet --help'.\n";
        return 2;
    }
    if (!options.short_circuit.empty()) {
        std::cout << options.short_circuit << std::flush;
        return 0;
    }
    if (!options.batch.empty())
        return run_batch(args, options);

    const std::uint32_t seed = options.seed.value_or(clock_seed());
    // --report measures the output too; only --stats prints it.
    const bool stats = options.request.measure_output;
    const Request& request = finish_request(options, seed);
    // Made before the run: out of memory, building a message could fail too.
    const std::string first_input = printable(request.inputs.front());

    ProgressObserver progress(std::cerr, !options.quiet && is_terminal(stderr));
    NoteAtStart observer(progress,
                         !options.seed && !options.quiet
                             ? "gorblet: seed " + std::to_string(seed) + "\n"
                             : std::string(),
                         request);
    try {
        const Result result = gorblet::run::run(request, observer);
        if (stats)
            std::cerr << "gorblet: " << stats_text(result) << '\n';
        if (request.streaming->sides.report == "-") {
            // Written and checked at once: a report lost to a full disk or a
            // closed pipe is a failure, whatever SIGPIPE does.
            const std::string line = report_json(request, result) + "\n";
            gorblet::io::write_standard_output(line.data(), line.size());
        }
        return 0;
    } catch (const NoSoundError& e) {
        observer.ended(Phase::assemble);
        report(std::string(e.what()) + "; a lower --threshold keeps quieter sound");
    } catch (const std::bad_alloc&) {
        observer.ended(Phase::assemble);
        std::cerr << "gorblet: out of memory while scrambling " << first_input << '\n';
    } catch (const std::exception& e) {
        observer.ended(Phase::assemble);
        report(e.what());
    }
    return 1;
}

} // namespace gorblet::app
