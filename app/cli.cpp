#include "app/cli.h"

#include "app/options.h"
#include "app/progress.h"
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

std::string one_decimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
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

} // namespace

Request request_of(const Options& options, std::uint32_t seed) {
    Request request;
    request.inputs = options.inputs;
    request.output = output_path(options);
    request.lengthSeconds = options.lengthSeconds;
    request.intelligibility = options.intelligibility;
    request.draws = [seed](int k) { return portable_draw(talker_seed(seed, k)); };
    request.talkers = options.talkers;
    request.levelDb = options.levelDb;
    request.loudnessLufs = options.lufs;
    request.spread = options.spread;
    request.loop = options.loop;
    request.loopFadeMs = options.loopFadeMs;
    request.format = {static_cast<std::uint32_t>(options.rateHz),
                      static_cast<std::uint16_t>(options.channels),
                      options.bits == "24"    ? SampleType::pcm24
                      : options.bits == "32f" ? SampleType::float32
                                              : SampleType::pcm16};
    request.measureOutput = options.stats;
    request.silenceThreshold = options.threshold;
    request.fadeMs = options.fadeMs;
    request.sync = options.sync;
    request.editList = options.editList;
    request.editListComments = {"gorblet " GORBLET_VERSION, "seed " + std::to_string(seed),
                                "command " + command_line_of(options, seed)};
    for (std::size_t i = 0; i < options.inputs.size(); ++i)
        request.editListComments.push_back("input " + std::to_string(i + 1) + " " +
                                           options.inputs[i]);
    request.engine = Engine::streaming;
    request.maxInputFrames = max_stream_input_frames;
    return request;
}

int command_line(const std::vector<std::string>& args) {
    Options options;
    try {
        options = parse_options(args);
        if (options.shortCircuit.empty() && output_path(options) == "-" && isatty(fileno(stdout)))
            throw UsageError("-o - writes the audio to standard output, which is a terminal; "
                             "send it to a pipe or a file");
    } catch (const UsageError& e) {
        std::cerr << "gorblet: " << e.what() << "\nTry 'gorblet --help'.\n";
        return 2;
    }
    if (!options.shortCircuit.empty()) {
        std::cout << options.shortCircuit << std::flush;
        return 0;
    }

    const std::uint32_t seed = options.seed.value_or(clock_seed());
    if (!options.seed && !options.quiet)
        std::cerr << "gorblet: seed " << seed << '\n';

    const Request request = request_of(options, seed);

    ProgressObserver observer(std::cerr, !options.quiet && isatty(fileno(stderr)));
    try {
        const Result result = run(request, observer);
        if (options.stats)
            print_stats(result);
        return 0;
    } catch (const std::bad_alloc&) {
        observer.ended(Phase::assemble);
        std::cerr << "gorblet: out of memory while scrambling " << request.inputs.front() << '\n';
    } catch (const std::exception& e) {
        observer.ended(Phase::assemble);
        std::cerr << "gorblet: " << e.what() << '\n';
    }
    return 1;
}
