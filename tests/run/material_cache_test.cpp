// The inputs of many runs read once: a second run over the same file read
// the same way takes what the first read, from any thread, and lets go of
// it once no run to come wants it.

#include "run/MaterialCache.h"

#include "io/FileError.h"
#include "scramble/PitchShift.h"
#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace gorblet::run;
using namespace gorblet::io;

namespace {

using namespace gorblet::run;
using namespace testsupport;
using ::testing::HasSubstr;

/// Counts how much reading a run hears of.
class Reading : public Observer {
public:
    // Every call counts as one step, whatever its phase or amounts, so a count still at zero means
    // that no reading was heard of at all.
    void progress(Phase, std::int64_t, std::int64_t) override { ++steps; }
    std::atomic<int> steps{0};
};

/// Two recordings, and how the tests read them.
class Inputs {
public:
    // The two files differ in length and in seed, so neither can pass for the other. Each test
    // declares its Inputs before its cache, so the folder is removed only after the cache is gone.
    Inputs() {
        write_bytes(dir.path() / "a.wav", canonical(pcm16(speech_like(3, 1))));
        write_bytes(dir.path() / "b.wav", canonical(pcm16(speech_like(2, 2))));
    }
    Request request(std::vector<std::string> inputs) const {
        Request r;
        r.inputs = std::move(inputs);
        r.output = dir / "out.wav";
        r.streaming.emplace();
        return r;
    }
    // The defaults stand for one way of reading; a test changes the rate or the threshold alone to
    // ask for another.
    MaterialOptions options(int rate = 16000, int threshold = 1638) const {
        return {
            .rate_hz = rate, .silence_threshold = threshold, .scratch_folder = dir.path().string()};
    }
    std::string operator/(const std::string& name) const { return dir / name; }

private:
    ScratchFolder dir;
};

TEST(Engines, ACacheReadsAnInputOnceForEveryRunReadingItTheSameWay) {
#ifndef GORBLET_HAVE_SOXR
    GTEST_SKIP() << "this build cannot resample, and the cache is tested at rates of its own";
#endif
    const Inputs dir;
    MaterialCache cache;
    Reading first;
    const Material one({dir / "a.wav", dir / "b.wav"}, dir.options(), first, &cache);
    EXPECT_GT(first.steps, 0);
    Reading second;
    const Material two({dir / "b.wav", dir / "a.wav", dir / "a.wav"}, dir.options(), second,
                       &cache);
    EXPECT_EQ(second.steps, 0);
    EXPECT_EQ(&two.pause_free(0), &one.pause_free(1));
    EXPECT_EQ(&two.pause_free(2), &one.pause_free(0));
    EXPECT_EQ(cache.size(), 2u);
    // Mixed later with others, an input read for one talker has its RMS.
    EXPECT_GT(one.pause_free(0).rms(), 0);

    // Read another way, it is read again.
    Reading other;
    const Material rate({dir / "a.wav"}, dir.options(22050), other, &cache);
    const Material threshold({dir / "a.wav"}, dir.options(16000, 3000), other, &cache);
    EXPECT_NE(&rate.pause_free(0), &one.pause_free(0));
    EXPECT_NE(&threshold.pause_free(0), &one.pause_free(0));
    EXPECT_EQ(cache.size(), 4u);

    // A bank of voices is part of what is read: shared by the runs that ask
    // for the same one, made again for another.
    if (!pitch_shift_available())
        return;
    MaterialOptions banked = dir.options();
    banked.voice_bank = 2;
    banked.voice_range = {2, 0};
    const Material bank({dir / "a.wav"}, banked, other, &cache);
    ASSERT_EQ(bank.bank_voices(), 2);
    EXPECT_NE(&bank.frames(0, 1), &bank.frames(0, -1));
    const Material again({dir / "a.wav"}, banked, other, &cache);
    EXPECT_EQ(&again.frames(0, 1), &bank.frames(0, 1));
    banked.voice_range = {3, 0};
    const Material wider({dir / "a.wav"}, banked, other, &cache);
    EXPECT_NE(&wider.frames(0, 1), &bank.frames(0, 1));
    EXPECT_EQ(cache.size(), 6u);
}

TEST(Engines, ACacheRunsOnThreadsShareTheOneReading) {
#ifndef GORBLET_HAVE_SOXR
    GTEST_SKIP() << "this build cannot resample, and the cache is tested at rates of its own";
#endif
    const Inputs dir;
    MaterialCache cache;
    // One slot for each thread, all there before the first starts, so each writes its own without
    // a lock.
    std::vector<const PauseFree*> maps(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < maps.size(); ++t)
        threads.emplace_back([&, t] {
            Observer quiet;
            const Material m({dir / "a.wav"}, dir.options(), quiet, &cache);
            // The pointer outlives m, but after the join it is only compared, and the cache still
            // holds its one reading then.
            maps[t] = &m.pause_free(0);
            EXPECT_GT(m.pause_free(0).frames(), 0);
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(cache.size(), 1u);
    for (const PauseFree* map : maps)
        EXPECT_EQ(map, maps.front());
}

TEST(Engines, ACacheGivesEveryRunTheErrorOfAnInputThatCannotBeRead) {
#ifndef GORBLET_HAVE_SOXR
    GTEST_SKIP() << "this build cannot resample, and the cache is tested at rates of its own";
#endif
    const Inputs dir;
    MaterialCache cache;
    Observer quiet;
    // The second run meets a cache that has already seen the failure; it must get the error naming
    // the missing file too, not an empty reading.
    for (int run = 0; run < 2; ++run) {
        try {
            const Material m({dir / "a.wav", dir / "missing.wav"}, dir.options(), quiet, &cache);
            ADD_FAILURE() << "read";
        } catch (const FileError& e) {
            EXPECT_THAT(e.what(), HasSubstr("missing.wav"));
        }
    }
}

// Also where each input's depth decides how it is read (the command line's
// full resolution): otherwise a batch holds every input, and its
// descriptor, to its end.
TEST(Engines, ACacheLetsGoOfAnInputNoRunToComeWants) {
    const Inputs dir;
    for (const bool full_resolution : {false, true}) {
        SCOPED_TRACE(full_resolution ? "full resolution" : "16 bits");
        MaterialCache cache;
        Request both = dir.request({dir / "a.wav", dir / "b.wav"});
        Request one = dir.request({dir / "a.wav"});
        both.streaming->render.full_resolution = full_resolution;
        one.streaming->render.full_resolution = full_resolution;
        cache.expect(both);
        cache.expect(one);
        Observer quiet;
        {
            const Material m(both.inputs, material_options(both), quiet, &cache);
            EXPECT_EQ(cache.size(), 2u);
        }
        cache.done(both);
        EXPECT_EQ(cache.size(), 1u); // a.wav is still wanted
        { const Material m(one.inputs, material_options(one), quiet, &cache); }
        cache.done(one);
        EXPECT_EQ(cache.size(), 0u);
    }
}

} // namespace
