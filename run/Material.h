#pragma once

/// The material of a run: its inputs opened at the output's rate, each gone
/// through once for the map of its pause-free material (and its RMS), and
/// read by position afterwards. Built once and then only read, so that
/// several runs over the same inputs may share it: a MaterialCache keeps
/// each input so read for every run that asks for it again.

#include "run/Output.h"
#include "run/Run.h"
#include "scramble/Pauses.h"
#include "scramble/Render.h"
#include "wav/AudioInput.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::run {

using namespace gorblet::scramble;
using namespace gorblet::wav;

/// How finely a Material keeps its inputs.
enum class Resolution {
    /// Every input rounded to 16 bits, as the interactive session reads.
    sixteen_bits,
    /// Full resolution when some input is deeper than 16 bits, else 16 bits.
    of_inputs,
    /// Every input that is deeper than 16 bits or resampled kept in float
    /// (on the 16-bit scale, unrounded); the others hold nothing finer than
    /// their 16-bit values.
    full,
};

class Material;

/// How a Material reads its inputs.
struct MaterialOptions {
    /// The rate the inputs are converted to: the output's.
    int rate_hz = frames_per_second;
    /// The most frames an input may hold once converted.
    std::uint64_t max_input_frames = max_stream_input_frames;
    InputReaders readers = InputReaders::any;
    /// A value beyond this is sound; empty: each input's own level sets it.
    std::optional<int> silence_threshold = 1638;
    /// Measure each input's RMS over its pause-free material.
    bool measure_energy = false;
    /// Where an input that needs converting is decoded to; empty for the
    /// working folder.
    std::string scratch_folder;
    Resolution resolution = Resolution::sixteen_bits;
    /// Called once every input is open, before any is read through: what
    /// the inputs' lengths rule out is refused there, before the work.
    std::function<void(const Material&)> opened = {};
    /// Above 0: only this channel (from 1) of every input is read.
    std::uint32_t input_channel = 0;
    /// Warn of an input whose channels beyond the first two go unread.
    bool note_channels = false;
    /// Above 0: every input shifted once into this many voices within
    /// `voice_range` (run/VoiceBank.h), which the talkers then read.
    int voice_bank = 0;
    VoiceRange voice_range = {};
    /// Inputs held in memory once read, in order, while those held add up
    /// to at most this many bytes of frames (as their headers give them);
    /// the others are read by position from their files or scratch files.
    /// Held, material that many talkers read over and over costs no copy
    /// out of the system's cache per piece, and no scratch file.
    std::uint64_t hold_bytes = 0;
};

/// What the command line holds of inputs that several talkers read: all the
/// memory goals allow beside what a run keeps of its own.
inline constexpr std::uint64_t held_material_bytes = std::uint64_t{64} << 20;

/// One input of a material, opened and gone through: immutable, and read
/// by position from any thread.
struct ScannedInput {
    std::unique_ptr<AudioInput> audio;
    PauseFree map;
    std::unique_ptr<FrameSource> source;
    /// The input in each voice of the material's bank; none without one.
    std::vector<std::unique_ptr<FrameSource>> voices;
};

/// Every one of `inputs`, scanned, shifted into the voices of the bank
/// `options` asks for, if any.
void shift_into_bank(const std::vector<ScannedInput*>& inputs, const MaterialOptions& options);

/// `path` opened as `options` read it, its warnings so far to `observer`;
/// and then gone through, its pause-free material mapped, kept in float
/// when `full` and it holds more than 16-bit values at the rate: `scanned`
/// counts the frames of the phase so far, of `expected`.
std::unique_ptr<ScannedInput> open_input(const std::string& path, const MaterialOptions& options,
                                         Observer& observer);
void scan_input(ScannedInput& input, const MaterialOptions& options, bool full, Observer& observer,
                std::int64_t& scanned, std::int64_t expected);
/// The frames an input opened at `rate_hz` gives as its header says.
std::int64_t expected_frames(const AudioInput& input, std::uint32_t rate_hz);

class MaterialCache;

class Material {
public:
    /// Opens every one of `paths` (warnings to `observer`), then goes
    /// through each in the phase Phase::remove_pauses, with its progress.
    /// With `cache`, an input it holds read the same way is taken from it
    /// (its warnings told again) and one it lacks is read and left there.
    /// Throws WavError naming the file that cannot be read.
    Material(const std::vector<std::string>& paths, const MaterialOptions& options,
             Observer& observer, MaterialCache* cache = nullptr);
    /// The same of inputs opened already (audio in memory among them), at
    /// the options' rate; what their opening warned of is the caller's.
    Material(std::vector<std::unique_ptr<AudioInput>> opened, const MaterialOptions& options,
             Observer& observer);
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;

    std::size_t size() const { return inputs.size(); }
    const std::string& path(std::size_t i) const { return inputs[i]->audio->path(); }
    /// The input's frames at the material's rate as its header gives them,
    /// known as soon as it is open; input_frames() once it has been read.
    std::int64_t header_frames(std::size_t i) const;
    /// The input's frames at the material's rate, and its file's own rate.
    std::int64_t input_frames(std::size_t i) const { return inputs[i]->audio->frames(); }
    std::uint32_t file_rate_hz(std::size_t i) const { return inputs[i]->audio->file_rate_hz(); }
    /// Where its pause-free material lies in the input.
    const PauseFree& pause_free(std::size_t i) const { return inputs[i]->map; }
    /// Its frames, by position; may be read from several threads at once.
    /// They are float where it was kept at full resolution.
    FrameSource& frames(std::size_t i) const { return *inputs[i]->source; }
    /// Its frames in voice `voice` of the bank, or as they are for -1.
    FrameSource& frames(std::size_t i, int voice) const {
        return voice < 0 ? *inputs[i]->source : *inputs[i]->voices[static_cast<std::size_t>(voice)];
    }
    /// The voices of its bank, 0 without one.
    int bank_voices() const {
        return inputs.empty() ? 0 : static_cast<int>(inputs.front()->voices.size());
    }

private:
    /// Every one of `opened` that fits options.hold_bytes, in order, made to
    /// keep its frames in memory once streamed; `full` as read() reads.
    void hold(const std::vector<std::shared_ptr<ScannedInput>>& opened,
              const MaterialOptions& options, bool full);
    /// Goes through every one of `opened`.
    void read(const std::vector<std::shared_ptr<ScannedInput>>& opened,
              const MaterialOptions& options, Observer& observer);

    std::uint32_t rate;
    std::vector<std::shared_ptr<const ScannedInput>> inputs;
};

/// The streaming run of `request` over `material`, built for it, into
/// `sink`, which it commits: the command line's run on inputs opened
/// already, an output in memory among them (the Python module's). Checks
/// what the build can do and the targets as run() does (an empty output
/// is none), and writes the edit list its options name (an output's
/// folder is none), after the sink. Throws as run() does.
Result run_on(const Request& request, const Material& material, AudioSink& sink,
              Observer& observer);

} // namespace gorblet::run
