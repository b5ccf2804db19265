// What a WAV output says of itself: the software that made it on every
// command-line output, a loop's points for samplers, a Broadcast Wave bext
// chunk when asked; none of it in the session's own file. sox, ffmpeg and
// libsndfile read past the chunks, and libsndfile reads them.

#include "cli_support.h"

#include "support/files.h"
#include "support/tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifdef GORBLET_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <string>
#include <vector>

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace ts = testsupport;

/// The chunk ids of a RIFF file in order, each checked to lie within it.
std::vector<std::string> chunk_ids(const std::string& b) {
    const auto u32 = [&b](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
        return v;
    };
    std::vector<std::string> ids;
    EXPECT_EQ(u32(4) + 8, b.size()) << "the RIFF size counts every chunk";
    for (std::size_t at = 12; at + 8 <= b.size(); at += 8 + u32(at + 4) + u32(at + 4) % 2)
        ids.push_back(b.substr(at, 4));
    return ids;
}

TEST(Chunks, EveryCommandLineWavSaysWhatMadeIt) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"a babble", {"-l", "2", "-o", "out.wav"}, {"fmt ", "data", "LIST"}},
        {"a loop",
         {"-l", "2", "--loop", "--bits", "24", "-o", "out.wav"},
         {"fmt ", "data", "LIST", "cue ", "smpl"}},
        {"broadcast wave, float",
         {"-l", "2", "--bwf", "--bits", "32f", "-o", "out.wav"},
         {"fmt ", "fact", "data", "LIST", "bext"}},
        {"the session's file", {"-l", "2", "--as-session", "-o", "out.wav"}, {"fmt ", "data"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::ScratchFolder dir;
        ts::write_file(dir.path() / "talk.wav", talk());
        std::vector<std::string> args = {"-q", "--seed", "4"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("talk.wav");
        expect_success(cli(dir.path(), args));
        const std::string bytes = ts::read_file(dir.path() / "out.wav");
        EXPECT_EQ(chunk_ids(bytes), c.ids);
        const bool session = c.ids.size() == 2;
        if (!session) {
            EXPECT_THAT(bytes, HasSubstr("INFOISFT"));
        }
        if (!ts::have_tools("sox ffprobe"))
            continue;
        // Readers that do not know a chunk skip it, without a word.
        EXPECT_EQ(ts::output_of("sox " + ts::quoted(dir.path() / "out.wav") + " -n 2>&1"), "");
        EXPECT_EQ(
            ts::output_of("ffprobe -v warning " + ts::quoted(dir.path() / "out.wav") + " 2>&1"),
            "");
        // The session's last piece runs past the length.
        if (!session) {
            EXPECT_EQ(ts::output_of("soxi -s " + ts::quoted(dir.path() / "out.wav")), "88200\n");
        }
    }
}

#ifdef GORBLET_HAVE_SNDFILE
// The fault: a loop carried no loop points, and no file said what made it.
TEST(Chunks, LibsndfileReadsTheLoopTheSoftwareAndTheBroadcastInfo) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "talk.wav", talk());
    expect_success(cli(dir.path(), {"-q", "--seed", "4", "-l", "1.5", "--loop", "--bwf", "-o",
                                    "loop.wav", "talk.wav"}));
    SF_INFO info{};
    SNDFILE* file = sf_open((dir.path() / "loop.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 66150);
    SF_INSTRUMENT instrument{};
    ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
    EXPECT_EQ(instrument.loop_count, 1);
    EXPECT_EQ(instrument.loops[0].mode, SF_LOOP_FORWARD);
    EXPECT_EQ(instrument.loops[0].start, 0u);
    // libsndfile gives the end one past the last frame the chunk names.
    EXPECT_EQ(instrument.loops[0].end, 66150u);
    EXPECT_EQ(instrument.loops[0].count, 0u);
    const char* software = sf_get_string(file, SF_STR_SOFTWARE);
    EXPECT_EQ(std::string(software ? software : ""), "gorblet " GORBLET_VERSION);
    SF_BROADCAST_INFO bext{};
    ASSERT_EQ(sf_command(file, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
    EXPECT_THAT(std::string(bext.description, sizeof bext.description),
                HasSubstr("gorblet --seed 4 --length 1.5"));
    EXPECT_EQ(std::string(bext.originator), "gorblet");
    EXPECT_THAT(std::string(bext.origination_date, 10), ::testing::MatchesRegex("20[0-9-]*"));
    EXPECT_EQ(bext.time_reference_low, 0u);
    sf_close(file);
}
#endif

} // namespace
} // namespace e2e
