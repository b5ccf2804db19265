#include "app/cli.h"

#include "app/escape.h"
#include "app/options.h"
#include "app/progress.h"
#include "app/report.h"
#include "audio/text.h"
#include "run/run.h"
#include "scramble/PortableRandom.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

/// A seed from the clock, fine enough that runs started in a loop within
/// one second still differ.
std::uint32_t clock_seed() {
    const auto ticks = std::chrono::system_clock::now().time_since_epoch().count();
    const auto bits = static_cast<std::uint64_t>(ticks);
    return static_cast<std::uint32_t>(bits ^ (bits >> 32));
}

std::string decibels(double value, const char* unit) {
    return std::isfinite(value) ? one_decimal(value) + " " + unit : std::string("-inf ") + unit;
}

void print_stats(const Result& r) {
    const double rate = r.rateHz;
    std::int64_t input = 0;
    std::int64_t kept = 0;
    for (std::size_t i = 0; i < r.inputFrames.size(); ++i) {
        input += r.inputFrames[i];
        kept += r.keptFrames[i];
    }
    const double share =
        input == 0 ? 0 : 100.0 * static_cast<double>(kept) / static_cast<double>(input);
    std::cerr << "gorblet: " << (r.inputFrames.size() == 1 ? "input " : "inputs ")
              << one_decimal(static_cast<double>(input) / rate) << " s, kept "
              << one_decimal(static_cast<double>(kept) / rate) << " s ("
              << static_cast<int>(share + 0.5) << " %), " << r.pieces
              << (r.pieces == 1 ? " piece" : " pieces") << ", longest original stretch "
              << static_cast<long long>(static_cast<double>(r.longestStretchFrames) * 1000 / rate +
                                        0.5)
              << " ms; output " << one_decimal(static_cast<double>(r.outputFrames) / rate) << " s, "
              << r.talkers << (r.talkers == 1 ? " talker" : " talkers") << ", RMS "
              << decibels(r.rmsDb, "dBFS") << ", peak " << decibels(r.peakDb, "dBFS");
    if (r.loudnessLufs)
        std::cerr << ", loudness " << decibels(*r.loudnessLufs, "LUFS");
    std::cerr << '\n';
}

/// The request of `options` made whole with what the command line adds to
/// the fields its options set: the output's name, the draws of `seed`, full
/// resolution, the edit list's lines on top, the engine and its input limit.
Request& finish_request(Options& options, std::uint32_t seed) {
    Request& request = options.request;
    request.output = output_path(options);
    request.draws = [seed](int k) { return portable_draw(talker_seed(seed, k)); };
    StreamingOptions& streaming = *request.streaming;
    streaming.fullResolution = true;
    streaming.editListComments = {"gorblet " GORBLET_VERSION, "seed " + std::to_string(seed),
                                  "command " + command_line_of(options, seed)};
    for (std::size_t i = 0; i < request.inputs.size(); ++i)
        streaming.editListComments.push_back("input " + std::to_string(i + 1) + " " +
                                             printable(request.inputs[i]));
    if (streaming.voices > 0) {
        const double most = streaming.voices;
        streaming.talkerShift = [seed, most](int k) {
            return voice_shift_semitones(talker_seed(seed, k), most);
        };
        for (int k = 1; k <= talker_count(options); ++k) {
            char shift[64];
            std::snprintf(shift, sizeof shift, "talker %d shift %+.2f semitones", k,
                          streaming.talkerShift(k));
            streaming.editListComments.push_back(shift);
        }
    }
    if (!streaming.report.empty()) {
        // The report gives the output's levels: they are measured for it.
        request.measureOutput = true;
        streaming.reportOf = [&options, seed](const Result& result) {
            return report_json(options, seed, result) + "\n";
        };
    }
    return request;
}

/// A message of the program, on a line of its own; names in it may hold
/// anything a file name can.
void report(const std::string& message) {
    std::cerr << "gorblet: " << printable(message) << '\n';
}

} // namespace

int command_line(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_options(args);
        if (options.shortCircuit.empty() && output_path(options) == "-" && isatty(fileno(stdout)))
            throw UsageError("-o - writes the audio to standard output, which is a terminal; "
                             "send it to a pipe or a file");
    } catch (const UsageError& e) {
        report(e.what());
        std::cerr << "Try 'gorblet --help'.\n";
        return 2;
    }
    if (!options.shortCircuit.empty()) {
        std::cout << options.shortCircuit << std::flush;
        return 0;
    }

    const std::uint32_t seed = options.seed.value_or(clock_seed());
    if (!options.seed && !options.quiet)
        std::cerr << "gorblet: seed " << seed << '\n';
    const bool stats = options.request.measureOutput;
    const Request& request = finish_request(options, seed);
    // Made before the run: out of memory, building a message could fail too.
    const std::string firstInput = printable(request.inputs.front());

    ProgressObserver observer(std::cerr, !options.quiet && isatty(fileno(stderr)));
    try {
        const Result result = run(request, observer);
        if (stats)
            print_stats(result);
        if (request.streaming->report == "-")
            std::cout << request.streaming->reportOf(result) << std::flush;
        return 0;
    } catch (const std::bad_alloc&) {
        observer.ended(Phase::assemble);
        std::cerr << "gorblet: out of memory while scrambling " << firstInput << '\n';
    } catch (const std::exception& e) {
        observer.ended(Phase::assemble);
        report(e.what());
    }
    return 1;
}
