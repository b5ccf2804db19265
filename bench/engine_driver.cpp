// gorblet_engine_driver: one run of either engine on the same job, so that
// scripts/bench.sh can time the sample engine and the streaming engine side
// by side without the console or the command line in the way.
//
//   gorblet_engine_driver samples|streaming INPUT OUTPUT SECONDS [--sync]
//
// Intelligibility 8, seed 1, hard joins and the session's silence threshold
// for both: the plan, and so the work of assembly, is the same for the two
// engines. Without --sync the output is not flushed to disk, which the
// sample engine would otherwise always do; a benchmark of the engines then
// measures them and not the disk. Prints the output's frame count, so the
// script can check that both made the same length.

#include "run/Run.h"
#include "scramble/PortableRandom.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

constexpr std::uint32_t bench_seed = 1;

int usage() {
    std::cerr << "usage: gorblet_engine_driver samples|streaming INPUT OUTPUT SECONDS [--sync]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 6)
        return usage();
    const std::string_view engine = argv[1];
    if (engine != "samples" && engine != "streaming")
        return usage();
    const bool sync = argc == 6 && std::string_view(argv[5]) == "--sync";
    if (argc == 6 && !sync)
        return usage();
    char* end = nullptr;
    const double seconds = std::strtod(argv[4], &end);
    if (end == argv[4] || *end != '\0')
        return usage();

    Request request;
    request.inputs = {argv[2]};
    request.output = argv[3];
    request.length_seconds = seconds;
    request.intelligibility = 8;
    request.seed = bench_seed;
    request.sync = sync;
    // Hard joins and each engine's own input limit, the command line's for
    // streaming, so the driver takes what it takes.
    if (engine == "streaming")
        request.streaming.emplace();

    Observer quiet;
    try {
        const Result result = gorblet::run::run(request, quiet);
        std::cout << result.output_frames << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "gorblet_engine_driver: " << e.what() << '\n';
        return 1;
    }
}
