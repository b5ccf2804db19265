// Headers built byte by byte: every chunk layout the reader must walk, every
// problem it warns about and reads past, and every file it refuses.

#include "wav/WavFileForIO.h"

#include "support/wav_bytes.h"
#include "wav_test_util.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <limits>

using namespace gorblet::wav;

using namespace testsupport;
using namespace wavtest;
using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

namespace {

const Bytes audio = {1, 0, 2, 0, 3, 0, 4, 0}; // two frames: (1, 2), (3, 4)
// Shared by most rows: 16-bit stereo, so 4 bytes a frame, and the 8 bytes of audio make two
// frames.
const Bytes fmt16 = chunk("fmt ", fmt_body(1, 2, 44100, 16));

Bytes f32(float value) {
    // The bits are copied unchanged, so NaN and infinity reach the file as they are.
    return le(std::bit_cast<std::uint32_t>(value), 4);
}

Bytes ds64(std::uint64_t data_bytes) {
    // The fields are the RIFF size, the data size, the frame count and the length of an empty
    // table. The frame count assumes 4 bytes a frame, as fmt16 has, so 8 bytes give 2; the RIFF
    // size is left at 0, which the plain RF64 and BW64 rows must read without a warning.
    return chunk("ds64", cat({le(0, 8), le(data_bytes, 8), le(data_bytes / 4, 8), le(0, 4)}));
}

/// A chunk as writers that leave out the pad byte after an odd size store it.
Bytes unpadded(std::string_view id, const Bytes& body) {
    // The declared size is the true one; only the extra byte is missing, so the next chunk starts
    // right where the body ends.
    return cat({text(id), le(body.size(), 4), body});
}

// One row of the table. The defaults describe the common case, the two frames of audio read
// without a warning, so a row states only what differs.
struct Case {
    const char* name;
    Bytes bytes;
    int frames = 2;
    const char* warning = nullptr; // no warning at all when null
    // Only the left channel is compared, hence 1 and 3 from the frames (1, 2) and (3, 4).
    std::vector<int> left = {1, 3};
    // When set, the file must be refused, and the test looks at none of the expected frames,
    // values or warning.
    const char* error = nullptr;
};

Case refused(const char* name, Bytes bytes, const char* error) {
    return {.name = name, .bytes = std::move(bytes), .error = error};
}

// Built when the program starts, from audio and fmt16, so those must stay above it in this file.
// 8-bit samples are centred on 128, so 129 gives 1 * 256 = 256; float -0.25 gives -0.25 * 32768 =
// -8192; 0x00010000 in 32 bits gives its upper half, 1. A RIFF size of 36 covers WAVE, the 24-byte
// fmt chunk and the data header (4 + 24 + 8), leaving no room for audio. The fmt chunk declaring
// 100 bytes finds 32: 16 of its own, then the data header and audio.
const Case cases[] = {
    // Chunk layouts that read without a word.
    {.name = "LIST before data",
     .bytes =
         riff(cat({fmt16, chunk("LIST", text("INFOISFT\x05\0\0\0gorb\0")), chunk("data", audio)}))},
    {.name = "fact of size 0",
     .bytes = riff(cat({fmt16, chunk("fact", {}), chunk("data", audio)}))},
    {.name = "odd-sized chunks with their pad bytes",
     .bytes = riff(cat({chunk("JUNK", repeat(3, 0xAA)), fmt16, chunk("bext", repeat(7, 0xAA)),
                        chunk("id3 ", repeat(1, 0xAA)), chunk("PAD ", {}),
                        chunk("zzzz", repeat(5, 0xAA)), chunk("data", audio)}))},
    {.name = "data before fmt", .bytes = riff(cat({chunk("data", audio), fmt16}))},
    {.name = "a printable pad byte is still a pad byte",
     .bytes = riff(
         cat({text("JUNK"), le(3, 4), repeat(3, 0xAA), text("x"), fmt16, chunk("data", audio)}))},
    {.name = "data before a fmt chunk that runs past the end of the file",
     .bytes = riff(cat({chunk("data", audio), chunk("fmt ", fmt_body(1, 2, 44100, 16), 40)}))},
    {.name = "fmt of 18 bytes",
     .bytes = fmt_and_data(cat({fmt_body(1, 2, 44100, 16), le(0, 2)}), audio)},
    {.name = "wrong RIFF size", .bytes = riff(cat({fmt16, chunk("data", audio)}), 1234)},
    {.name = "empty data chunk followed by a chunk",
     .bytes = riff(cat({fmt16, chunk("data", {}), chunk("LIST", repeat(4, 0))})),
     .frames = 0,
     .left = {}},
    {.name = "12 valid bits in 16", .bytes = fmt_and_data(fmt_body(1, 2, 44100, 12, 4), audio)},
    {.name = "24 valid bits in 32, extensible",
     .bytes = fmt_and_data(extensible_body(1, 2, 44100, 32, 24),
                           cat({le(0x00010000, 4), le(0, 4), le(0x00030000, 4), le(0, 4)}))},
    {.name = "float: NaN, infinity, over range, rounding",
     .bytes =
         fmt_and_data(fmt_body(3, 1, 44100, 32), cat({f32(std::numeric_limits<float>::quiet_NaN()),
                                                      f32(std::numeric_limits<float>::infinity()),
                                                      f32(-2.0f), f32(1.4f / 32768), f32(-0.25f)})),
     .frames = 5,
     .left = {0, 32767, -32768, 1, -8192}},
    {.name = "RIFX",
     .bytes = cat({text("RIFX"), be(36 + 8, 4), text("WAVEfmt "), be(16, 4), be(1, 2), be(2, 2),
                   be(44100, 4), be(176400, 4), be(4, 2), be(16, 2), text("data"), be(8, 4),
                   Bytes{0, 1, 0, 2, 0, 3, 0, 4}})},
    {.name = "RF64 with ds64",
     .bytes = riff(cat({ds64(8), fmt16, chunk("data", audio, 0xFFFFFFFF)}), 0xFFFFFFFF, "RF64")},
    {.name = "BW64 with ds64",
     .bytes = riff(cat({ds64(8), fmt16, chunk("data", audio, 0xFFFFFFFF)}), 0xFFFFFFFF, "BW64")},

    // Problems read past with one warning.
    {.name = "second fmt chunk",
     .bytes = riff(cat({fmt16, chunk("fmt ", fmt_body(1, 1, 8000, 8)), chunk("data", audio)})),
     .warning = "a second fmt chunk is ignored; the first one counts"},
    {.name = "data larger than the file",
     .bytes = cat({riff(fmt16), text("data"), le(100000, 4), audio}),
     .warning = "the data chunk declares 100000 bytes but only 8 are there"},
    {.name = "RF64 data larger than the file",
     .bytes =
         riff(cat({ds64(1 << 20), fmt16, chunk("data", audio, 0xFFFFFFFF)}), 0xFFFFFFFF, "RF64"),
     .warning = "declares 1048576 bytes but only 8"},
    {.name = "placeholder 0xFFFFFFFF",
     .bytes = riff(cat({fmt16, chunk("data", audio, 0xFFFFFFFF)}), 0xFFFFFFFF),
     .warning = "placeholder (0xFFFFFFFF)"},
    {.name = "placeholder 0x7FFFF000",
     .bytes = riff(cat({fmt16, chunk("data", audio, 0x7FFFF000)})),
     .warning = "placeholder (0x7FFFF000)"},
    {.name = "placeholder 0 with no room in the RIFF size",
     .bytes = riff(cat({fmt16, chunk("data", audio, 0)}), 36),
     .warning = "placeholder (0)"},
    {.name = "partial last frame",
     .bytes = riff(cat({fmt16, chunk("data", cat({audio, Bytes{9, 9}}))})),
     .warning = "the last frame is incomplete (2 of 4 bytes) and is dropped"},
    {.name = "odd chunk without its pad byte before fmt",
     .bytes = riff(cat({unpadded("JUNK", repeat(3, 0xAA)), fmt16, chunk("data", audio)})),
     .warning = "the JUNK chunk of 3 bytes has no pad byte; reading on from its end"},
    {.name = "odd chunk without its pad byte before data",
     .bytes = riff(cat({fmt16, unpadded("LIST", text("INFOx")), chunk("data", audio)})),
     .warning = "the LIST chunk of 5 bytes has no pad byte; reading on from its end"},
    {.name = "odd data chunk without its pad byte before fmt",
     .bytes = riff(
         cat({unpadded("data", Bytes{129, 131, 133}), chunk("fmt ", fmt_body(1, 1, 44100, 8))})),
     .frames = 3,
     .warning = "the data chunk of 3 bytes has no pad byte; reading on from its end",
     .left = {256, 768, 1280}},
    {.name = "wrong block align",
     .bytes = fmt_and_data(fmt_body(1, 2, 44100, 16, 3), audio),
     .warning = "the block align of 3 is wrong; using 4 bytes per frame"},

    // Refused.
    refused("empty file", {}, "is not a WAV file (no RIFF/WAVE header)"),
    refused("not RIFF", cat({text("RIFZ"), le(4, 4), text("WAVE")}), "is not a WAV file"),
    refused("RIFF but not WAVE", cat({text("RIFF"), le(4, 4), text("AVI ")}), "is not a WAV file"),
    refused("no fmt chunk", riff(chunk("data", audio)), "has no fmt chunk"),
    refused("no data chunk", riff(fmt16), "has no data chunk"),
    refused("fmt running past the end of the file, over the data chunk",
            riff(cat({chunk("fmt ", fmt_body(1, 2, 44100, 16), 100), chunk("data", audio)})),
            "the fmt chunk runs past the end of the file (100 bytes declared, 32 there)"),
    refused("fmt running past the end of the file, nothing after it",
            riff(chunk("fmt ", fmt_body(1, 2, 44100, 16), 40)),
            "the fmt chunk runs past the end of the file (40 bytes declared, 16 there)"),
    refused("data hidden by an oversized chunk",
            riff(cat({fmt16, chunk("LIST", {}, 0xFFFFFF00), chunk("data", audio)})),
            "has no data chunk"),
    refused("fmt of 12 bytes", fmt_and_data(repeat(12, 0), audio),
            "has a fmt chunk of 12 bytes (at least 16 needed)"),
    refused("fmt cut off by the end of the file", cat({riff({}), text("fmt "), le(16, 4)}),
            "is cut off inside its fmt chunk"),
    refused("0 channels", fmt_and_data(fmt_body(1, 0, 44100, 16), audio),
            "has 0 channels (1 to 64 can be read)"),
    refused("65 channels", fmt_and_data(fmt_body(1, 65, 44100, 16), audio), "has 65 channels"),
    refused("rate 0", fmt_and_data(fmt_body(1, 2, 0, 16), audio), "has a sample rate of 0 Hz"),
    refused("rate 800000", fmt_and_data(fmt_body(1, 2, 800000, 16), audio),
            "has a sample rate of 800000 Hz"),
    refused("40-bit PCM", fmt_and_data(fmt_body(1, 2, 44100, 40), audio),
            "holds 40-bit PCM, which gorblet cannot read; convert it to 16-bit PCM first"),
    refused("16-bit float", fmt_and_data(fmt_body(3, 2, 44100, 16), audio), "holds 16-bit float"),
    refused("16-bit A-law", fmt_and_data(fmt_body(6, 2, 44100, 16), audio), "holds 16-bit A-law"),
    refused("IMA ADPCM", fmt_and_data(fmt_body(0x11, 2, 44100, 4), audio),
            "is compressed (IMA ADPCM), which gorblet cannot read; convert it to 16-bit PCM first, "
            "e.g. \"ffmpeg -i "),
    refused("MP3", fmt_and_data(fmt_body(0x55, 2, 44100, 0), audio), "is compressed (MP3)"),
    refused("unknown format tag", fmt_and_data(fmt_body(0x1234, 2, 44100, 16), audio),
            "uses an encoding gorblet does not know (format tag 0x1234)"),
    refused("extensible with cbSize 10",
            fmt_and_data(extensible_body(1, 2, 44100, 16, 16, 10), audio),
            "WAVE_FORMAT_EXTENSIBLE fmt chunk that is too short"),
    refused("extensible ADPCM", fmt_and_data(extensible_body(2, 2, 44100, 4, 4), audio),
            "is compressed (Microsoft ADPCM)"),
};

// The tests take dir and put from the base; what put returns is the path given to the reader, and
// a second put of the same name replaces the file.
class WavHeaders : public ScratchDir {};

TEST_F(WavHeaders, ReadWarnOrRefuseAsTheTableSays) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name serves every row, so SCOPED_TRACE is what tells which row failed.
        const std::string path = put("case.wav", c.bytes);
        if (c.error != nullptr) {
            // The constructor reads the file, so it is where the throw is expected, and the
            // message must name the path as well as the reason.
            EXPECT_THAT([&] { WavFileForIO file(path); },
                        ThrowsMessage<WavError>(AllOf(HasSubstr(path), HasSubstr(c.error))));
            continue;
        }
        // Readable rows take the other way in, an empty object, then a path, then read, so the
        // table covers both ways.
        WavFileForIO file;
        file.setPath(path);
        try {
            file.read();
        } catch (const WavError& e) {
            // A refusal here is a failure of this row alone; without the catch it would end the
            // loop and leave the later rows unchecked.
            ADD_FAILURE() << e.what();
            continue;
        }
        sample s;
        file.export_sample(s);
        EXPECT_EQ(s.getLength(), c.frames);
        // This also fails on a different number of values, so an empty left demands an empty
        // channel.
        EXPECT_THAT(s.left_values(), ElementsAreArray(c.left));
        if (c.warning == nullptr) {
            EXPECT_THAT(file.warnings(), IsEmpty());
        } else {
            // Exactly one: a second warning is a failure too. The ASSERT guards the [0] below and
            // stops the whole test when it fails.
            ASSERT_EQ(file.warnings().size(), 1u);
            EXPECT_THAT(file.warnings()[0], AllOf(HasSubstr(path + ": "), HasSubstr(c.warning)));
        }
        // However large the declared size, only what the file holds is kept.
        EXPECT_LE(file.getData().size(), c.bytes.size());
    }
}

TEST_F(WavHeaders, RefusesAFileThatCannotBeOpened) {
    const std::string path = dir / "talk.wav";
    // A plain string must equal the whole message, system text included, where HasSubstr would
    // take a part; so any change of wording shows here.
    EXPECT_THAT([&] { WavFileForIO file(path); },
                ThrowsMessage<FileError>("cannot open " + path + ": No such file or directory"));
    EXPECT_THAT(
        [&] { WavFileForIO file(dir.path().string()); },
        ThrowsMessage<FileError>("cannot open " + dir.path().string() + ": Is a directory"));
}

// A sparse file of 50 MB of 8-bit mono at 1000 Hz would come to 2.2 billion
// frames at 44100 Hz: more than a sample can index.
TEST_F(WavHeaders, RefusesMoreFramesThanASampleCanHoldAfterConversion) {
    // 12 bytes of RIFF header, 24 of fmt chunk and 8 of data header make 44, so the resized file
    // holds 50000000 - 44 = 49999956 one-byte frames. Times 44.1 that is about 2205 million, above
    // INT_MAX at 2147483647. The data size is the 0xFFFFFFFF placeholder, so the length comes from
    // the file itself.
    const std::string path =
        put("long.wav",
            riff(cat({chunk("fmt ", fmt_body(1, 1, 1000, 8)), text("data"), le(0xFFFFFFFF, 4)})));
    // Growing the file makes the rest read as zeros without writing them, where the file system
    // supports sparse files.
    std::filesystem::resize_file(path, 50'000'000);
    EXPECT_THAT(
        [&] { WavFileForIO file(path); },
        ThrowsMessage<WavError>(HasSubstr(path + " is too long: 49999956 frames at 1000 Hz")));
}

// Pause removal fills the last chunk of 1764 frames up from the start, so an
// input within one chunk of INT_MAX frames would make its result overflow.
TEST_F(WavHeaders, InputsWithinAChunkOfIntMaxAreRefusedSoPauseRemovalCannotOverflow) {
    // 8-bit mono: one byte a frame, so a sparse file states the count exactly.
    const std::uint32_t frames = 2147483016 + 1; // just past the last whole chunk
    // INT_MAX is 2147483647, and 1764 * 1217394 = 2147483016 is the last multiple of 1764 below
    // it, so frames is one above the limit. The rate is already 44100 Hz, so no conversion changes
    // the count.
    const std::string path =
        put("huge.wav",
            riff(cat({chunk("fmt ", fmt_body(1, 1, 44100, 8)), text("data"), le(frames, 4)})));
    // The file is as long as its header says, so the refusal is due to the count and not to
    // missing data.
    std::filesystem::resize_file(path, 44 + std::uint64_t{frames});
    EXPECT_THAT([&] { WavFileForIO file(path); },
                ThrowsMessage<WavError>(HasSubstr("at most 2147483016 frames")));
}

TEST_F(WavHeaders, AFailedReadLeavesTheObjectEmpty) {
    // The good file is read first, so that the object holds audio which the failed read has to
    // drop.
    WavFileForIO file(put("good.wav", canonical(audio)));
    // Three bytes are too few for a RIFF header, so the second read of the same path must throw.
    put("good.wav", Bytes{1, 2, 3});
    EXPECT_THROW(file.read(), WavError);
    EXPECT_EQ(file.getData().size(), 0u);
    EXPECT_EQ(file.getDataSize(), 0);
    sample s;
    // Exporting after the failure must still work and give an empty sample, not the old frames.
    file.export_sample(s);
    EXPECT_EQ(s.getLength(), 0);
}

} // namespace
