// Talkers drawn from a pool of inputs: which inputs a seed draws, and that a
// talker of a drawn input is the very talker of a run given only the inputs
// drawn.

#include "cli_support.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace ts = testsupport;

/// Inputs p1.wav .. pN.wav in `dir`, each a voice of its own.
std::vector<std::string> pool(const std::filesystem::path& dir, int count) {
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i) {
        names.push_back("p" + std::to_string(i) + ".wav");
        const auto values = ts::speech_like(2.5, static_cast<std::uint32_t>(i));
        ts::write_bytes(dir / names.back(), ts::canonical(ts::pcm16(values)));
    }
    return names;
}

/// The inputs (by number, from 1) that the talkers of the report `json`
/// name, in the talkers' order.
std::vector<int> reported_inputs(const std::string& json) {
    std::vector<int> numbers;
    const std::string key = "\"input\":";
    for (auto at = json.find(key); at != std::string::npos; at = json.find(key, at + 1))
        numbers.push_back(std::stoi(json.substr(at + key.size())));
    return numbers;
}

/// The input each talker of `list` reads.
std::vector<std::string> inputs_heard(const EditList& list, int talkers) {
    std::vector<std::string> heard(static_cast<std::size_t>(talkers));
    for (const Row& r : list.rows)
        heard[static_cast<std::size_t>(r.talker - 1)] = r.source;
    return heard;
}

// A pool of 12 under 3 talkers: each seed draws 3 distinct inputs (which the
// edit list and the report name), seeds draw different ones, and the output
// is that of the 3 drawn given alone in the order drawn.
TEST(DrawInputs, FewerTalkersThanInputsAreTheRunOfTheInputsDrawn) {
    ts::ScratchFolder dir;
    const std::vector<std::string> names = pool(dir.path(), 12);
    std::set<std::vector<std::string>> draws;
    for (const std::string seed : {"1", "2", "3"}) {
        SCOPED_TRACE("seed " + seed);
        std::vector<std::string> args = {"-q",          "--seed",    seed,       "-l",
                                         "2",           "-t",        "3",        "--draw-inputs",
                                         "--edit-list", "drawn.csv", "--report", "drawn.json",
                                         "-o",          "drawn.wav", "--"};
        args.insert(args.end(), names.begin(), names.end());
        expect_success(cli(dir.path(), args));
        const std::vector<std::string> heard =
            inputs_heard(read_edit_list(dir.path() / "drawn.csv"), 3);
        ASSERT_EQ(std::set<std::string>(heard.begin(), heard.end()).size(), 3u);
        draws.insert(heard);
        // The report names the same inputs by their numbers.
        std::vector<std::string> reported;
        for (const int i : reported_inputs(ts::read_file(dir.path() / "drawn.json")))
            reported.push_back(names.at(static_cast<std::size_t>(i - 1)));
        EXPECT_EQ(reported, heard);

        std::vector<std::string> alone = {"-q", "--seed", seed, "-l", "2", "-o", "alone.wav", "--"};
        alone.insert(alone.end(), heard.begin(), heard.end());
        expect_success(cli(dir.path(), alone));
        EXPECT_EQ(ts::read_file(dir.path() / "drawn.wav"), ts::read_file(dir.path() / "alone.wav"));
    }
    EXPECT_GT(draws.size(), 1u);
}

// Without --draw-inputs fewer talkers than inputs stay refused, and a pool
// has its own bound.
TEST(DrawInputs, BoundsOfAPool) {
    ts::ScratchFolder dir;
    const std::vector<std::string> names = pool(dir.path(), 3);
    std::vector<std::string> args = {"-q", "-t", "2", "-l", "1", "-o", "out.wav", "--"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult refused = cli(dir.path(), args);
    EXPECT_NE(refused.exit_status, 0);
    EXPECT_NE(refused.err.find("--talkers 2 would leave p3.wav unheard"), std::string::npos)
        << refused.err;

    std::vector<std::string> many = {"-q", "-t", "2", "--draw-inputs", "-o", "out.wav", "--"};
    for (int i = 0; i < 901; ++i)
        many.push_back("p1.wav");
    const RunResult too_many = cli(dir.path(), many);
    EXPECT_NE(too_many.exit_status, 0);
    EXPECT_NE(too_many.err.find("--draw-inputs draws from at most 900 inputs, not 901"),
              std::string::npos)
        << too_many.err;
}

} // namespace
} // namespace e2e
