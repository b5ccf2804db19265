// Every input a fuzzer ever failed on (tests/fuzz/regressions), and the
// files its corpus starts from, through the very code of each fuzzer: a
// finding stays fixed in every build, not just in the clang one that found
// it.

#include "fuzz/harness.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::source_dir;

std::vector<fs::path> files_in(const fs::path& folder, bool (*wanted)(const fs::path&)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && wanted(entry.path()))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

struct Harness {
    const char* name;
    void (*check)(std::span<const std::uint8_t>);
};

constexpr Harness harnesses[] = {
    {"wav_fuzzer", gorblet::fuzz::check_reader},
    {"run_fuzzer", gorblet::fuzz::check_run},
    {"file_fuzzer", gorblet::fuzz::check_file_run},
};

void expect_kept(const std::vector<fs::path>& files, std::span<const Harness> which = harnesses) {
    for (const fs::path& file : files) {
        const testsupport::Bytes bytes = testsupport::read_bytes(file);
        for (const Harness& h : which) {
            SCOPED_TRACE(std::string(h.name) + " on " + file.filename().string());
            try {
                h.check(bytes);
            } catch (const gorblet::fuzz::Broken& e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

TEST(FuzzRegressions, EveryFindingPassesEveryHarness) {
    const auto findings = files_in(source_dir() / "tests" / "fuzz" / "regressions",
                                   [](const fs::path& p) { return p.filename() != "README.md"; });
    ASSERT_FALSE(findings.empty()) << "the regression folder holds no inputs";
    expect_kept(findings);
}

// The harnesses themselves must hold on the files people have, or every
// run of a fuzzer starts with a false finding.
TEST(FuzzRegressions, TheSeedCorpusPassesEveryHarness) {
    const auto seeds = files_in(source_dir() / "tests" / "wav" / "data",
                                [](const fs::path& p) { return p.extension() == ".wav"; });
    ASSERT_FALSE(seeds.empty());
    expect_kept(seeds);
}

// The file harness reads every format, and starts from the test files of
// the other ones too.
TEST(FuzzRegressions, TheOtherFormatsPassTheFileHarness) {
    const auto seeds = files_in(source_dir() / "tests" / "wav" / "data", [](const fs::path& p) {
        return p.extension() != ".wav" && p.extension() != ".s16";
    });
    ASSERT_FALSE(seeds.empty());
    expect_kept(seeds, std::span(harnesses).last(1));
}

} // namespace
