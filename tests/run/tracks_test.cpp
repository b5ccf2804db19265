// Talkers rendered on their own: the same tracks whatever the number of
// threads, shifted talkers (shifted in segments on threads of their own)
// and a loop's seam included.

#include "run/Material.h"
#include "run/Mix.h"
#include "run/RunInternal.h"
#include "run/Tracks.h"

#include "scramble/PitchShift.h"
#include "scramble/PortableRandom.h"
#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

using namespace gorblet::run;
using namespace testsupport;

/// Every talker's track, block after block, on `threads` threads (its
/// shifts' segments too).
std::vector<std::vector<float>> tracks_of(const Scramble& s, const Material& material,
                                          StreamingOptions options, int threads) {
    options.render.threads = threads;
    Tracks tracks(s, material, options, threads);
    std::vector<std::vector<float>> out(s.talkers.size());
    const std::int64_t step = Tracks::block_frames_for(s.talkers.size());
    std::vector<float> block(2 * static_cast<std::size_t>(step));
    for (std::int64_t first = 0; first < s.length; first += step) {
        const auto n = static_cast<std::size_t>(std::min(step, s.length - first));
        tracks.start(n, 0.5);
        tracks.wait();
        for (std::size_t k = 0; k < out.size(); ++k) {
            std::fill(block.begin(), block.end(), 0.0f);
            tracks.add_track(k, block.data());
            out[k].insert(out[k].end(), block.begin(),
                          block.begin() + static_cast<std::ptrdiff_t>(2 * n));
        }
    }
    return out;
}

TEST(TracksPipeline, AreTheSameWhateverTheThreads) {
    ScratchFolder dir;
    write_bytes(dir.path() / "talk.wav", canonical(pcm16(speech_like(3))));
    Observer quiet;
    const Material material({dir / "talk.wav"},
                            {.measure_energy = true, .scratch_folder = dir.path().string()}, quiet);
    Request request;
    request.inputs = {dir / "talk.wav"};
    // Past a join of a shift's segments, which must not move.
    request.length_seconds = segment_seconds + 2;
    request.seed = 1;
    StreamingOptions& options = request.streaming.emplace();
    options.render.fade_ms = 5;
    options.render.talkers = 5;
    options.loop = true;
    options.render.spread = 0.5;
    if (pitch_shift_available()) {
        options.render.voices = 3;
        options.render.formants = 15;
    }
    const Scramble s = plan_talkers(request, material, 44100);
    const auto one = tracks_of(s, material, options, 1);
    for (const int threads : {2, 5}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(tracks_of(s, material, options, threads), one);
    }
}

} // namespace

namespace {

// Two digits up to 99 talkers, three beyond; FLAC after the output.
TEST(StemPaths, AreNumberedAndTypedAfterTheOutput) {
    Request request;
    request.inputs = {"a.wav"};
    request.output = "out.flac";
    StreamingOptions& options = request.streaming.emplace();
    options.sides.stems = "dir";
    options.render.talkers = 99;
    std::vector<std::string> paths = stem_paths(request);
    ASSERT_EQ(paths.size(), 99u);
    EXPECT_EQ(std::filesystem::path(paths.front()), std::filesystem::path("dir/talker_01.flac"));
    EXPECT_EQ(std::filesystem::path(paths.back()), std::filesystem::path("dir/talker_99.flac"));
    options.render.talkers = 100;
    request.output = "-";
    paths = stem_paths(request);
    EXPECT_EQ(std::filesystem::path(paths.front()), std::filesystem::path("dir/talker_001.wav"));
    EXPECT_EQ(std::filesystem::path(paths.back()), std::filesystem::path("dir/talker_100.wav"));
}

} // namespace

namespace {

// The folders a run made for its stems go again unless it keeps them; a
// folder that was there stays.
TEST(StemFolder, IsTakenAwayUnlessKept) {
    ScratchFolder dir;
    {
        const StemFolder folder(dir / "a/b/c");
        EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));
    }
    // Checks the topmost folder, so all three levels made above must be gone, not just the
    // innermost.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
    // Now "a" exists beforehand and only "b" is left for StemFolder to make.
    std::filesystem::create_directory(dir.path() / "a");
    {
        StemFolder folder(dir / "a/b");
        folder.keep();
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
    { const StemFolder folder(dir / "a/b"); }
    // The folder just destroyed was not kept, but it found "a/b" already there and so leaves it.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
}

} // namespace
