// The canonical 44-byte-header layout: exact decode, exact encode, and a
// byte-for-byte round trip.

#include "wav/WavFileForIO.h"

#include "support/signals.h"
#include "support/wav_bytes.h"
#include "wav_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace gorblet::wav;

using namespace testsupport;
using namespace wavtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Adds nothing to ScratchDir but a suite name of its own. The tests below go from decoding through
// header fields and encoding to the round trip that joins them.
class CanonicalWav : public ScratchDir {};

TEST_F(CanonicalWav, DecodesEachValueAsSignedHighByteTimes256PlusLowByte) {
    // The values lie interleaved as left, right, left, right, so 00 80 and FF FF are the left
    // channel. The extremes and the values next to zero show up sign mistakes: FF 7F with its low
    // byte taken as signed would give 32511 instead of 32767.
    WavFileForIO file(put("in.wav", canonical({0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x01, 0x00})));
    sample s;
    file.export_sample(s);
    ASSERT_EQ(s.getLength(), 2);
    EXPECT_THAT(s.left_values(), ElementsAre(-32768, -1));
    EXPECT_THAT(s.right_values(), ElementsAre(32767, 1));
    EXPECT_EQ(s.getDescriptor(), descriptor_of(2));
    EXPECT_THAT(file.warnings(), IsEmpty());
}

// Every data length from 0 to a few frames, against the naive formula, so
// the fast decoder's loop bounds and the partial last frame are covered.
TEST_F(CanonicalWav, DecodesLikeTheNaiveLoopForEveryShortLength) {
    // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(7);
    // 41 bytes are ten frames and one byte over, so each remainder of 0 to 3 bytes comes up at
    // several lengths. Odd lengths also bring a pad byte, which must not be decoded as audio.
    for (std::size_t n = 0; n <= 41; ++n) {
        SCOPED_TRACE(n);
        Bytes audio(n);
        for (auto& byte : audio)
            byte = static_cast<std::uint8_t>(random());
        WavFileForIO file(put("in.wav", canonical(audio)));
        sample s;
        file.export_sample(s);
        ASSERT_EQ(static_cast<std::size_t>(s.getLength()), n / 4);
        for (std::size_t p = 0; p + 4 <= n; p += 4) {
            const int i = static_cast<int>(p / 4);
            // Only the high byte carries the sign; the low byte is added as 0 to 255.
            EXPECT_EQ(s.getLeft(i), static_cast<std::int8_t>(audio[p + 1]) * 256 + audio[p]);
            EXPECT_EQ(s.getRight(i), static_cast<std::int8_t>(audio[p + 3]) * 256 + audio[p + 2]);
        }
        // A partial last frame costs exactly one warning and is left out of the data size: 41
        // bytes report 40.
        EXPECT_EQ(file.warnings().size(), n % 4 == 0 ? 0u : 1u);
        EXPECT_EQ(file.getDataSize(), static_cast<std::int32_t>(n / 4 * 4));
    }
}

TEST_F(CanonicalWav, ReadsTheHeaderFields) {
    const WavFileForIO file(put("in.wav", canonical(repeat(12, 0))));
    // 48 is "WAVE" (4), the fmt chunk (24), the data header (8) and 12 bytes of audio.
    EXPECT_EQ(file.getRiffSize(), 48u);
    EXPECT_EQ(file.getFmtSize(), 16u);
    EXPECT_EQ(file.getAudioFormat(), 1);
    EXPECT_EQ(file.getChannelCount(), 2);
    EXPECT_EQ(file.getSampleRate(), 44100);
    EXPECT_EQ(file.getByteRate(), 176400u);
    EXPECT_EQ(file.getBlockAlign(), 4);
    EXPECT_EQ(file.getBitsPerSample(), 16);
    EXPECT_EQ(file.getDataSize(), 12);
    EXPECT_EQ(file.getData().size(), 12u);
}

TEST_F(CanonicalWav, EncodesTheCanonicalFile) {
    struct Case {
        const char* name;
        sample source;
        std::size_t file_bytes;
        Bytes audio_start;
    };
    const sample second = sample_of(std::vector<int>(44100, 1), std::vector<int>(44100, -2));
    // One second is 44100 frames of 4 bytes plus the 44-byte header, 176444. Values beyond 16 bits
    // are expected to wrap, not clip: 70000 is 0x11170, which leaves 0x1170 and the bytes 70 11,
    // and -70000 leaves 90 EE.
    const Case cases[] = {
        {"no frames", sample(), 44, {}},
        {"one second", second, 176444, {0x01, 0x00, 0xFE, 0xFF}},
        {"low 16 bits only", sample_of({70000}, {-70000}), 48, {0x70, 0x11, 0x90, 0xEE}},
        {"extremes", sample_of({-32768}, {32767}), 48, {0x00, 0x80, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WavFileForIO out;
        out.setPath(dir / "out.wav");
        out.import_sample(c.source);
        EXPECT_EQ(out.save(), 1);
        const Bytes written = read_bytes(dir / "out.wav");
        // This has to stop the test on a mismatch, because the header copy and the comparison
        // below step 44 bytes into the file.
        ASSERT_EQ(written.size(), c.file_bytes);
        const auto data_bytes = static_cast<std::uint32_t>(c.file_bytes - 44);
        const Bytes header(written.begin(), written.begin() + 44);
        EXPECT_EQ(header, canonical_header(data_bytes));
        EXPECT_TRUE(std::equal(c.audio_start.begin(), c.audio_start.end(), written.begin() + 44));
        // The object's own size fields must agree with what was written, not just the file.
        EXPECT_EQ(out.getRiffSize(), data_bytes + 36);
        EXPECT_EQ(out.getDataSize(), static_cast<std::int32_t>(data_bytes));
    }
}

TEST_F(CanonicalWav, ReadExportImportSaveGivesTheSameBytes) {
    // Whole frames only: 3000 of 4 bytes. A partial frame would be dropped on reading, and the
    // files could not match. Random bytes take in positive and negative values in both channels.
    Bytes audio(4 * 3000);
    std::mt19937 random(11);
    for (auto& byte : audio)
        byte = static_cast<std::uint8_t>(random());
    const Bytes original = canonical(audio);
    const WavFileForIO in(put("in.wav", original));
    sample s;
    in.export_sample(s);
    // A second object does the writing, so the sample is all that passes from input to output, and
    // the header has to be built anew.
    WavFileForIO out;
    out.setPath(dir / "out.wav");
    out.import_sample(s);
    out.save();
    EXPECT_EQ(read_bytes(dir / "out.wav"), original);
}

} // namespace
