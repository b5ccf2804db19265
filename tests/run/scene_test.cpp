// Talkers in a scene, measured as a listener would hear them: through the
// ears of the binaural layout, and as the channels of Ambisonics.

#include "run/Run.h"
#include "run/Scene.h"
#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace gorblet::run;
using namespace testsupport;

constexpr double rate = 44100;

struct Audio {
    std::size_t channels = 0;
    std::vector<float> values;
    double power(std::size_t c) const {
        double p = 0;
        for (std::size_t i = c; i < values.size(); i += channels)
            p += static_cast<double>(values[i]) * values[i];
        return p;
    }
};

// The float values of a WAV file's data chunk.
Audio read_float_wav(const std::filesystem::path& path, std::size_t channels) {
    const Bytes bytes = read_bytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t data = text.find("data", 12);
    EXPECT_NE(data, std::string::npos);
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + data + 4, 4);
    Audio a;
    a.channels = channels;
    a.values.resize(size / 4);
    std::memcpy(a.values.data(), bytes.data() + data + 8, a.values.size() * 4);
    return a;
}

class SceneRun : public testing::Test {
protected:
    void SetUp() override {
        write_bytes(dir.path() / "talk.wav", canonical(pcm16(speech_like(3))));
        request.inputs = {dir / "talk.wav"};
        request.length_seconds = 2;
        request.seed = 1;
        request.output = dir / "out.wav";
        options().render.fade_ms = 5;
        options().format.type = SampleType::float32;
    }
    StreamingOptions& options() {
        return request.streaming ? *request.streaming : request.streaming.emplace();
    }
    Audio made(std::size_t channels) {
        options().format.channels = static_cast<std::uint16_t>(channels);
        Observer quiet;
        run(request, quiet);
        return read_float_wav(dir / "out.wav", channels);
    }

    ScratchFolder dir;
    Request request;
};

// A biquad band pass (RBJ's, constant peak gain) run twice, for 2 to 8 kHz.
std::vector<double> band(const Audio& a, std::size_t c) {
    const double centre = 4000, q = 0.7;
    const double w = 2 * std::numbers::pi * centre / rate, alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w) / a0,
                 a2 = (1 - alpha) / a0;
    std::vector<double> y;
    for (std::size_t i = c; i < a.values.size(); i += a.channels)
        y.push_back(a.values[i]);
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y) {
            const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

double power_of(const std::vector<double>& v) {
    double p = 0;
    for (double x : v)
        p += x * x;
    return p;
}

// The lag of the right channel behind the left, in ms, by cross-correlation.
double right_lag_ms(const Audio& a) {
    double best = -1e300;
    int lag = 0;
    const std::size_t n = a.values.size() / 2;
    for (int d = -60; d <= 60; ++d) {
        double sum = 0;
        for (std::size_t t = 60; t + 60 < n; ++t)
            sum += static_cast<double>(a.values[2 * t]) *
                   a.values[2 * static_cast<std::size_t>(static_cast<std::ptrdiff_t>(t) + d) + 1];
        if (sum > best) {
            best = sum;
            lag = d;
        }
    }
    return lag * 1000 / rate;
}

TEST_F(SceneRun, BinauralTalkerOnTheLeftLeadsAndIsLouderThereAndAheadIsAlike) {
    if (!builds_binaural())
        GTEST_SKIP() << "built without the binaural layout";
    options().render.layout = Layout::binaural;
    options().render.scene.azimuths_deg = {90};
    const Audio left = made(2);
    const double itd = right_lag_ms(left);
    EXPECT_GE(itd, 0.5);
    EXPECT_LE(itd, 0.8);
    EXPECT_GT(10 * std::log10(power_of(band(left, 0)) / power_of(band(left, 1))), 6);

    options().render.scene.azimuths_deg = {0};
    const Audio ahead = made(2);
    EXPECT_LT(std::abs(10 * std::log10(ahead.power(0) / ahead.power(1))), 1);
    EXPECT_EQ(right_lag_ms(ahead), 0);
}

TEST_F(SceneRun, AmbisonicChannelsStandInTheGainsOfTheDirection) {
    options().render.layout = Layout::ambisonics;
    options().render.scene.order = 3;
    options().render.scene.azimuths_deg = {60};
    options().render.scene.elevations_deg = {20};
    const Audio a = made(16);
    const double az = std::numbers::pi / 3, el = std::numbers::pi / 9;
    const double first[] = {1, std::sin(az) * std::cos(el), std::sin(el),
                            std::cos(az) * std::cos(el)};
    const std::size_t frames = a.values.size() / 16;
    ASSERT_GT(a.power(0), 0);
    for (std::size_t i = 0; i < frames; i += 97) {
        const float w = a.values[16 * i];
        for (std::size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(a.values[16 * i + c], first[c] * w, 1e-6) << c << " at " << i;
    }
    // SN3D: each degree's channels together carry W's power.
    for (std::size_t n = 1; n <= 3; ++n) {
        double p = 0;
        for (std::size_t c = n * n; c < (n + 1) * (n + 1); ++c)
            p += a.power(c);
        EXPECT_NEAR(p / a.power(0), 1, 1e-4) << "degree " << n;
    }
}

TEST_F(SceneRun, BinauralStemsAddUpToTheMixWhateverTheThreads) {
    if (!builds_binaural())
        GTEST_SKIP() << "built without the binaural layout";
    options().render.layout = Layout::binaural;
    options().render.talkers = 3;
    options().level.rms_db = -26;
    options().sides.stems = dir / "stems";
    options().render.threads = 1;
    const Audio one = made(2);
    options().render.threads = 3;
    const Audio three = made(2);
    EXPECT_EQ(one.values, three.values);
    std::vector<double> sum(three.values.size(), 0.0);
    for (int k = 1; k <= 3; ++k) {
        const Audio stem =
            read_float_wav(dir.path() / "stems" / ("talker_0" + std::to_string(k) + ".wav"), 2);
        ASSERT_EQ(stem.values.size(), sum.size());
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += stem.values[i];
    }
    for (std::size_t i = 0; i < sum.size(); ++i)
        ASSERT_NEAR(sum[i], three.values[i], 1e-6) << i;
}

/// A room's two sides: a direct sound, an echo and a decaying tail,
/// different on each side, written as mono.wav (the left alone) and
/// stereo.wav into `folder`.
struct Rooms {
    std::vector<std::int16_t> left, right;
    explicit Rooms(const std::filesystem::path& folder) : left(3000), right(3000) {
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double decay = std::exp(-static_cast<double>(i) / 600);
            left[i] =
                static_cast<std::int16_t>(4000 * decay * std::sin(0.37 * static_cast<double>(i)));
            right[i] =
                static_cast<std::int16_t>(3000 * decay * std::cos(0.11 * static_cast<double>(i)));
        }
        left[0] = 20000;
        right[40] = 16000;
        std::vector<std::int16_t> stereo;
        for (std::size_t i = 0; i < left.size(); ++i) {
            stereo.push_back(left[i]);
            stereo.push_back(right[i]);
        }
        write_bytes(folder / "mono.wav", fmt_and_data(fmt_body(1, 1, 44100, 16), pcm16(left)));
        write_bytes(folder / "stereo.wav", canonical(pcm16(stereo)));
    }
};

/// Asserts that stereo `wet` is `dry` convolved with `left` and `right`,
/// channel by channel, but for the last frames that fall with the end's
/// 5 ms fade.
void expect_convolved(const Audio& wet, const Audio& dry, const std::vector<std::int16_t>& left,
                      const std::vector<std::int16_t>& right) {
    ASSERT_EQ(wet.values.size(), dry.values.size());
    const std::size_t frames = dry.values.size() / 2;
    const std::size_t fade = 5 * 441 / 10 + 1;
    for (std::size_t ch = 0; ch < 2; ++ch) {
        const std::vector<std::int16_t>& h = ch == 0 ? left : right;
        for (std::size_t t = 0; t + fade < frames; t += 7) {
            double want = 0;
            for (std::size_t i = 0; i < h.size() && i <= t; ++i)
                want += h[i] / 32768.0 * dry.values[2 * (t - i) + ch];
            ASSERT_NEAR(wet.values[2 * t + ch], want, 2e-6) << ch << " at " << t;
        }
    }
}

// A room is the dry babble convolved with its response, channel by channel
// (the tail past the end falling with the end's fade aside).
TEST_F(SceneRun, ARoomIsTheDryBabbleConvolvedWithItsResponse) {
    if (!builds_convolution())
        GTEST_SKIP() << "built without convolution";
    const Audio dry = made(2);
    const Rooms rooms(dir.path());
    struct Case {
        const char* file;
        const std::vector<std::int16_t>* sides[2];
    };
    for (const Case& c : {Case{"mono.wav", {&rooms.left, &rooms.left}},
                          Case{"stereo.wav", {&rooms.left, &rooms.right}}}) {
        SCOPED_TRACE(c.file);
        options().room = dir / c.file;
        expect_convolved(made(2), dry, *c.sides[0], *c.sides[1]);
    }
}

// With --target-room the target is heard in the room as the babble is: the
// clean file is the dry target convolved with the response, its tail
// ringing on past the target's end, and the SNR asked for still stands
// between the two as they are in the room. Without it the target stays dry.
TEST_F(SceneRun, ATargetInTheRoomIsTheDryTargetConvolvedAndKeepsItsSnr) {
    if (!builds_convolution())
        GTEST_SKIP() << "built without convolution";
    write_bytes(dir.path() / "target.wav", canonical(pcm16(speech_like(1.5, 9))));
    const Rooms rooms(dir.path());
    options().render.talkers = 2;
    options().target.path = dir / "target.wav";
    options().target.snr_db = 3;
    options().target.lead_out_seconds = 0.5;
    options().sides.clean = dir / "clean.wav";
    options().sides.noise = dir / "noise.wav";
    options().room = dir / "stereo.wav";
    made(2);
    const Audio dry = read_float_wav(dir.path() / "clean.wav", 2);
    options().target_room = true;
    Observer quiet;
    options().format.channels = 2;
    const Result result = run(request, quiet);
    const Audio wet = read_float_wav(dir.path() / "clean.wav", 2);
    expect_convolved(wet, dry, rooms.left, rooms.right);
    // The ring past the target's span, which a dry target leaves silent.
    const std::size_t end = static_cast<std::size_t>(1.5 * rate) + 100;
    EXPECT_EQ(dry.values[2 * end], 0);
    EXPECT_NE(wet.values[2 * end], 0);
    ASSERT_TRUE(result.snr_measured);
    EXPECT_NEAR(*result.snr_measured, 3, 0.01);
    // The mixture is still its two parts' sum.
    const Audio mixture = read_float_wav(dir.path() / "out.wav", 2);
    const Audio noise = read_float_wav(dir.path() / "noise.wav", 2);
    for (std::size_t i = 0; i < mixture.values.size(); i += 5)
        ASSERT_FLOAT_EQ(mixture.values[i], wet.values[i] + noise.values[i]) << i;
}

// The target's elevation places it as a talker's does: its Ambisonics
// channels stand in the gains of its azimuth and elevation.
TEST_F(SceneRun, ATargetsAmbisonicChannelsStandInTheGainsOfItsDirection) {
    write_bytes(dir.path() / "target.wav", canonical(pcm16(speech_like(1, 9))));
    options().render.layout = Layout::ambisonics;
    options().render.scene.target_azimuth_deg = -120;
    options().render.scene.target_elevation_deg = 35;
    options().target.path = dir / "target.wav";
    options().target.snr_db = 0;
    options().sides.clean = dir / "clean.wav";
    made(4);
    const Audio a = read_float_wav(dir.path() / "clean.wav", 4);
    const double az = -120 * std::numbers::pi / 180, el = 35 * std::numbers::pi / 180;
    const double gains[] = {1, std::sin(az) * std::cos(el), std::sin(el),
                            std::cos(az) * std::cos(el)};
    ASSERT_GT(a.power(0), 0);
    for (std::size_t i = 0; i < a.values.size() / 4; i += 31)
        for (std::size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(a.values[4 * i + c], gains[c] * a.values[4 * i], 1e-6) << c << " at " << i;
}

// A target in a binaural scene is heard from its own direction, in blocks
// that each hear the frames before them: the same whatever the threads.
TEST_F(SceneRun, BinauralTargetOnTheLeftLeadsThereWhateverTheThreads) {
    if (!builds_binaural())
        GTEST_SKIP() << "built without the binaural layout";
    write_bytes(dir.path() / "target.wav", canonical(pcm16(speech_like(4, 9))));
    options().render.layout = Layout::binaural;
    options().render.talkers = 2;
    options().render.scene.target_azimuth_deg = 90;
    options().target.path = dir / "target.wav";
    options().target.snr_db = 10;
    options().level.rms_db = -30;
    options().sides.clean = dir / "clean.wav";
    options().render.threads = 1;
    made(2);
    const Audio one = read_float_wav(dir.path() / "clean.wav", 2);
    options().render.threads = 3;
    made(2);
    const Audio three = read_float_wav(dir.path() / "clean.wav", 2);
    EXPECT_EQ(one.values, three.values);
    const double itd = right_lag_ms(three);
    EXPECT_GE(itd, 0.5);
    EXPECT_LE(itd, 0.8);
}

TEST_F(SceneRun, TheEditListAndTheReportTellEachTalkersDirection) {
    options().render.layout = Layout::ambisonics;
    options().render.talkers = 3;
    options().render.scene.azimuths_deg = {60, -45.5};
    options().render.scene.elevations_deg = {20};
    options().sides.edit_list = dir / "edits.csv";
    options().sides.report = dir / "report.json";
    made(4);
    const std::string edits = read_file(dir.path() / "edits.csv");
    for (const char* line :
         {"# talker 1 azimuth 60 elevation 20\n", "# talker 2 azimuth -45.5 elevation 20\n",
          "# talker 3 azimuth 60 elevation 20\n"})
        EXPECT_NE(edits.find(line), std::string::npos) << line;
    const std::string report = read_file(dir.path() / "report.json");
    EXPECT_NE(report.find("\"azimuth_deg\":-45.5,\"elevation_deg\":20"), std::string::npos)
        << report;
}

} // namespace
