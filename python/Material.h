#pragma once

/// What the Python module's calls do, in the program's own types and apart
/// from pybind11: a material of recordings decoded and scanned once (the
/// run's own Material), and babble made of it in memory by the command
/// line's run. Material::babble is the one place that runs the engine.

#include "app/options.h"
#include "run/Material.h"
#include "wav/AudioInput.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::python {

using namespace gorblet::run;
using namespace gorblet::wav;

/// One recording of a material: a file, or audio in memory.
struct MaterialInput {
    /// The file's path; for audio in memory, what names it in messages.
    std::string name;
    /// Empty for a file.
    std::optional<MemoryAudio> audio;
};

/// The settings of one babble, as the command line's options have them.
struct BabbleSettings {
    double seconds = 0;
    /// Empty: one per input.
    std::optional<int> talkers;
    /// The talkers' inputs drawn from the inputs (--draw-inputs).
    bool draw_inputs = false;
    /// Empty: one is drawn.
    std::optional<std::int64_t> seed;
    int intelligibility = 8;
    double fade_ms = 5;
    /// The command line's level (-26 dBFS for a mix of several talkers),
    /// the level left as it is, or `level_db`.
    enum class Level { standard, unchanged, given } level = Level::standard;
    double level_db = 0;
    std::optional<double> lufs;
    double spread = 0;
    bool loop = false;
    /// Empty: the command line's.
    std::optional<double> loop_fade_ms;
    int threads = 1;
    /// Semitones of each talker's pitch shift, drawn within -voices..+voices;
    /// 0: none shifted.
    double voices = 0;
};

/// What a babble made: values of full scale 1, interleaved.
struct Babble {
    std::vector<float> values;
    std::int64_t frames = 0;
    std::uint32_t seed = 0;
    /// Lines the run read past or changed on the way (a level that would
    /// clip).
    std::vector<std::string> warnings;
};

/// The settings of one babble under a target, as --onto and --snr have
/// them.
struct OntoSettings {
    double snr_db = 0;
    /// The target's power the SNR sets, by the command line's name.
    std::string snr_method = "sound";
    int talkers = 8;
    /// The talkers' inputs drawn from the inputs (--draw-inputs).
    bool draw_inputs = false;
    /// Empty: one is drawn.
    std::optional<std::int64_t> seed;
    double lead_in_seconds = 0;
    double lead_out_seconds = 0;
    int intelligibility = 8;
    double fade_ms = 5;
    /// The mixture's RMS in dBFS; empty: the target's level kept.
    std::optional<double> level_db;
    std::optional<double> lufs;
    double spread = 0;
    /// Whether the babble as mixed is kept beside the mixture.
    bool noise = false;
};

/// A target under babble: the mixture and (when asked for) the babble as
/// mixed, so that mixture = target + noise, interleaved, of full scale 1.
struct Mixture {
    Babble mixture;
    std::vector<float> noise;
};

/// Recordings decoded, converted to 16-bit stereo at one rate and scanned
/// for their pauses once, then read by any number of babbles on any threads
/// at once. Every failure is the command line's: UsageError for a bad
/// setting, WavError or FileError for a file, RunError for a run that
/// cannot go on.
class Material {
public:
    /// `threshold` as --threshold takes it; empty for its default. With
    /// `bank_voices` above 0, every input is shifted once into that many
    /// voices within -voice_range..+voice_range semitones, as --voice-bank
    /// and --voices do, and every babble's talkers take them.
    Material(const std::vector<MaterialInput>& inputs, int rate_hz, int channels,
             const std::optional<std::string>& threshold, int bank_voices = 0,
             double voice_range = 0);

    Babble babble(const BabbleSettings& settings) const;

    /// Babble of this material under `target` (its first channels, or its
    /// one channel in each), read as the inputs are.
    Mixture add_babble(const MaterialInput& target, const OntoSettings& settings) const;

    int rate_hz() const { return rate; }
    int channels() const { return channel_count; }
    const std::vector<std::string>& names() const { return input_names; }
    /// Each input's frames and its pause-free frames, at rate_hz().
    std::vector<std::int64_t> frames() const;
    std::vector<std::int64_t> kept_frames() const;
    /// What the readers read past, a line each.
    const std::vector<std::string>& warnings() const { return notes; }

private:
    /// The settings every run of this material starts from, by name.
    std::vector<gorblet::app::Setting> base_settings() const;
    /// `settings` with `seed`, each set through its option's row as the
    /// command line sets it, with its checks and messages.
    gorblet::app::Options settled(std::vector<gorblet::app::Setting> settings,
                                  std::int64_t seed) const;

    int rate;
    int channel_count;
    std::optional<std::string> threshold_text;
    int bank = 0;
    double bank_range = 0;
    std::vector<std::string> input_names;
    std::vector<std::string> notes;
    /// Only read once built.
    std::unique_ptr<const gorblet::run::Material> material;
};

/// `value` as the command line reads a number back exactly: the shortest
/// decimal that gives the same double, never with an exponent.
std::string number_text(double value);

} // namespace gorblet::python
