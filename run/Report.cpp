/*
 * Builds the report as text, from the inside out: the inputs, talkers and output are finished as
 * JSON strings first, then pasted into the outer object. JsonObject does not check or quote the
 * values it is given, so strings must pass through json_string() and measured doubles through
 * json_number() beforehand. The request supplies what was asked for and the result what came of
 * it; their lists are matched by index.
 */
#include "run/Report.h"

#include "audio/escape.h"
#include "audio/text.h"
#include "scramble/PortableRandom.h"

#include <cmath>
#include <optional>

namespace gorblet::run {

using namespace gorblet::audio;

namespace {

/// A number that reads back to the same double; null where JSON has none
/// (the level of silence, -inf).
std::string json_number(std::optional<double> value) {
    // An empty optional and NaN become null as well, so callers can pass a value that was not
    // measured as it is.
    if (!value || !std::isfinite(*value))
        return "null";
    return shortest_number(*value);
}

/// An object's members, written in the order they are added.
class JsonObject {
public:
    // The key is quoted here, while `json` must be valid JSON already. Empty `text` marks the
    // first member, which brings the opening brace. A key added twice appears twice.
    JsonObject& add(const std::string& key, const std::string& json) {
        text += (text.empty() ? "{" : ",") + json_string(key) + ":" + json;
        return *this;
    }
    std::string done() const { return text.empty() ? "{}" : text + "}"; }

private:
    std::string text;
};

/// `frames` at the output's rate counted at `rate_hz`, as the edit list
/// gives an input's frames.
std::int64_t at_rate(std::int64_t frames, int output_rate_hz, std::uint32_t rate_hz) {
    // Equal rates skip the trip through double, which keeps large counts exact. Otherwise the
    // count is rounded: 100 frames at 48000 Hz are 91.875 at 44100 Hz, reported as 92.
    if (rate_hz == static_cast<std::uint32_t>(output_rate_hz))
        return frames;
    return std::llround(static_cast<double>(frames) * rate_hz / output_rate_hz);
}

std::string bits_of(SampleType type) {
    return type == SampleType::pcm16 ? "16" : type == SampleType::pcm24 ? "24" : "32";
}

} // namespace

// `request.streaming` must be set, as it is dereferenced unchecked.
std::string report_json(const Request& request, const Result& result) {
    const std::uint32_t seed = request.seed.value_or(0);
    const StreamingOptions& stream = *request.streaming;
    std::string inputs;
    // input_frames sets the number of entries; kept_frames and request.inputs must be at least as
    // long. The rates and thresholds may be shorter: a missing rate becomes the output's, a
    // missing threshold the one requested, or 0.
    for (std::size_t i = 0; i < result.input_frames.size(); ++i) {
        const std::uint32_t rate = i < result.input_rates_hz.size()
                                       ? result.input_rates_hz[i]
                                       : static_cast<std::uint32_t>(result.rate_hz);
        const int threshold = i < result.thresholds.size() ? result.thresholds[i]
                                                           : request.silence_threshold.value_or(0);
        // Thresholds are on the 16-bit scale and reported against a full scale of 1, so 8192 gives
        // 0.25.
        inputs += (i == 0 ? "" : ",") +
                  JsonObject()
                      .add("path", json_string(request.inputs[i]))
                      .add("frames",
                           std::to_string(at_rate(result.input_frames[i], result.rate_hz, rate)))
                      .add("rate", std::to_string(rate))
                      .add("kept_frames",
                           std::to_string(at_rate(result.kept_frames[i], result.rate_hz, rate)))
                      .add("threshold", json_number(threshold / 32768.0))
                      .done();
    }
    std::string talkers;
    for (std::size_t k = 0; k < result.talker_info.size(); ++k) {
        // Talkers count from 1, and talker_seed() takes that number rather than the index, so the
        // reported seed depends on it. The input is shifted to count from 1 likewise.
        const int talker = static_cast<int>(k) + 1;
        const Result::TalkerInfo& info = result.talker_info[k];
        JsonObject one;
        one.add("talker", std::to_string(talker))
            .add("input", std::to_string(info.input + 1))
            .add("seed", std::to_string(talker_seed(seed, talker)))
            .add("gain_db", json_number(info.gain_db))
            .add("shift_semitones", json_number(info.voice.semitones));
        // Only when formants are moved, so that a run of pitch alone reports
        // what it always did.
        if (stream.render.formants > 0)
            one.add("formant_shift_percent", json_number(info.voice.formant_percent));
        // Without a direction both keys are left out, not written as null.
        if (info.direction)
            one.add("azimuth_deg", json_number(info.direction->azimuth_deg))
                .add("elevation_deg", json_number(info.direction->elevation_deg));
        talkers += (k == 0 ? "" : ",") + one.done();
    }
    const OutputFormat& format = stream.format;
    const std::string output =
        JsonObject()
            .add("path", json_string(request.output))
            .add("frames", std::to_string(result.output_frames))
            .add("rate", std::to_string(format.rate_hz))
            .add("channels", std::to_string(format.channels))
            .add("bits", bits_of(format.type))
            .add("float", format.type == SampleType::float32 ? "true" : "false")
            .add("rms_db", json_number(result.rms_db))
            .add("peak_db", json_number(result.peak_db))
            .add("loudness_lufs", json_number(result.loudness_lufs))
            .done();
    // Converted to double before dividing, so that the result is rounded and not cut off: 12000
    // frames at 48000 Hz are 250 ms.
    const auto longest_ms =
        std::llround(static_cast<double>(result.longest_stretch_frames) * 1000 / result.rate_hz);
    JsonObject report;
    report.add("version", json_string(GORBLET_VERSION))
        .add("seed", std::to_string(seed))
        .add("command", json_string(stream.sides.command))
        .add("inputs", "[" + inputs + "]")
        .add("output", output)
        .add("talkers", "[" + talkers + "]")
        .add("pieces", std::to_string(result.pieces))
        .add("longest_stretch_ms", std::to_string(longest_ms));
    // Each place in snr_by_method belongs to the name at the same place in snr_method_names, so
    // the two must keep one order. With no values this is an empty object.
    JsonObject snr_db;
    for (std::size_t m = 0; m < result.snr_by_method.size(); ++m)
        snr_db.add(snr_method_names[m], json_number(result.snr_by_method[m]));
    // The whole "target" member is absent when there is no `onto` path. Its "snr_method" is taken
    // from the same name table as the keys of "snr_db", so a reader can use it to look up the
    // matching value there.
    if (!result.onto.empty())
        report.add(
            "target",
            JsonObject()
                .add("path", json_string(result.onto))
                .add("start_frame", std::to_string(result.target_start_frame))
                .add("gain_db", json_number(result.target_gain_db))
                .add("babble_gain_db", json_number(result.babble_gain_db))
                .add("snr_asked_db", json_number(result.snr_asked))
                .add("snr_measured_db", json_number(result.snr_measured))
                .add("snr_method",
                     json_string(snr_method_names[static_cast<std::size_t>(result.snr_method)]))
                .add("snr_db", snr_db.done())
                .add("threshold", json_number(result.target_threshold / 32768.0))
                .add("active_level_dbfs", json_number(result.target_active_db))
                .add("activity", json_number(result.target_activity))
                .add("noise_out", json_string(stream.sides.noise))
                .add("clean_out", json_string(stream.sides.clean))
                .done());
    return report.done();
}

} // namespace gorblet::run
