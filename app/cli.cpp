#include "app/cli.h"

#include "app/options.h"
#include "app/progress.h"
#include "run/run.h"
#include "scramble/PortableRandom.h"

#include <chrono>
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

void print_stats(const Result& r) {
    const double rate = r.rateHz;
    const double kept = r.inputFrames == 0 ? 0
                                           : 100.0 * static_cast<double>(r.keptFrames) /
                                                 static_cast<double>(r.inputFrames);
    std::cerr << "gorblet: input " << one_decimal(static_cast<double>(r.inputFrames) / rate)
              << " s, kept " << one_decimal(static_cast<double>(r.keptFrames) / rate) << " s ("
              << static_cast<int>(kept + 0.5) << " %), " << r.pieces
              << (r.pieces == 1 ? " piece" : " pieces") << ", longest original stretch "
              << static_cast<long long>(static_cast<double>(r.longestStretchFrames) * 1000 / rate +
                                        0.5)
              << " ms\n";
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

    Request request;
    request.input = options.inputs.front();
    request.output = output_path(options);
    request.lengthSeconds = options.lengthSeconds;
    request.intelligibility = options.intelligibility;
    request.draw = portable_draw(seed);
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

    ProgressObserver observer(std::cerr, !options.quiet && isatty(fileno(stderr)));
    try {
        const Result result = run(request, observer);
        if (options.stats)
            print_stats(result);
        return 0;
    } catch (const std::bad_alloc&) {
        observer.ended(Phase::assemble);
        std::cerr << "gorblet: out of memory while scrambling " << request.input << '\n';
    } catch (const std::exception& e) {
        observer.ended(Phase::assemble);
        std::cerr << "gorblet: " << e.what() << '\n';
    }
    return 1;
}
