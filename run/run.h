#pragma once

// One run of the scrambler: a request in, an observer out. The interactive
// session and the command line both build a Request and hand it to run();
// what a person sees of the run (the session's phase messages and dots, a
// progress bar, notes) is an Observer.

#include "audio/units.h"
#include "scramble/Plan.h"
#include "wav/WavHeader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class AudioInput;
namespace gorblet_run {
class AudioSink;
}

/// A run that cannot go on for a reason of its input or settings rather than
/// of the WAV format; what() names the file and the reason in one line.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How the output is made.
enum class Engine {
    /// The interactive session's way: the whole input, the pause-free
    /// material and the result held as samples.
    samples,
    /// Block by block from the input to the output file, in constant
    /// memory whatever the lengths.
    streaming,
};

/// Everything one run needs.
struct Request {
    /// The recordings to scramble, as the user named them; the sample
    /// engine takes one.
    std::vector<std::string> inputs;
    /// The file to write: WAV, or FLAC when its name ends in .flac; "-"
    /// writes WAV to standard output (streaming only).
    std::string output;
    /// The output's length in seconds: pieces are added until it is reached
    /// (the last one not trimmed when there is one talker and no loop; cut
    /// to the length otherwise); 0 or less gives no audio. Empty: the
    /// longest input's duration.
    std::optional<double> lengthSeconds;
    /// The longest piece in 40 ms chunks.
    int intelligibility = 8;
    /// The random draws of talker k, counted from 1.
    std::function<RandomDraw(int talker)> draws;
    /// A value beyond this is sound, on the 16-bit scale (the session's 5 %
    /// of full scale is 1638).
    int silenceThreshold = 1638;
    /// Length of the crossfade at every join, and of the fade at the very
    /// start and end; 0 gives hard joins (streaming only).
    double fadeMs = 0;
    /// How many scrambles are mixed: talker k scrambles input
    /// ((k - 1) mod inputs) + 1 with its own draws. 0: one per input.
    int talkers = 0;
    /// The output's RMS level in dBFS (20 log10 of the RMS of all its
    /// values against full scale), or its integrated loudness in LUFS (EBU
    /// R128); both empty leaves the mix as it is. Before the mix every
    /// talker is brought to the same RMS over its pause-free material when
    /// there is more than one. Never louder than a peak of -0.1 dBFS.
    std::optional<double> levelDb;
    std::optional<double> loudnessLufs;
    /// 0 leaves every talker in the centre; above 0 each is made mono and
    /// panned at equal power, the talkers evenly across this share of the
    /// stereo field.
    double spread = 0;
    /// Makes the output exactly its length and seamless on repeat: its last
    /// `loopFadeMs` crossfaded with the material before its start.
    bool loop = false;
    double loopFadeMs = 150;
    /// The output's rate, channels (mono takes the mean of the two) and
    /// sample type.
    OutputFormat format;
    /// Measure the output's RMS, peak and, where the build can, loudness
    /// for the result.
    bool measureOutput = false;
    /// Flush the output to disk before it replaces an earlier one.
    bool sync = true;
    /// Where to write the edit list, a CSV line per stretch of an input in
    /// the output; empty for none (streaming only).
    std::string editList;
    /// Lines for the top of the edit list, each written after "# ".
    std::vector<std::string> editListComments;
    Engine engine = Engine::streaming;
    /// The most frames an input may hold once converted.
    std::uint64_t maxInputFrames = max_sample_input_frames;
    /// For audio in memory (the Python module; streaming only). When set,
    /// input i is what openInput(i, rate, maxInputFrames) gives, inputs[i]
    /// only naming it in messages; and the output goes to what
    /// openSink(format, frames) gives rather than to the file `output`,
    /// which is then not looked at.
    std::function<std::unique_ptr<AudioInput>(std::size_t input, std::uint32_t rateHz,
                                              std::uint64_t maxFrames)>
        openInput;
    std::function<std::unique_ptr<gorblet_run::AudioSink>(const OutputFormat&,
                                                          std::uint64_t frames)>
        openSink;
    /// Threads that mix the talkers (streaming only); 0: one per talker, as
    /// many as the machine has, at most eight.
    int threads = 0;
};

/// The stages a run goes through, as an observer hears of them.
enum class Phase {
    /// Decoding the input and finding its pauses.
    removePauses,
    /// Building and writing the output.
    assemble,
};

/// Hears what a run does. Every call comes from the thread that called
/// run(), in order.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void began(Phase) {}
    virtual void ended(Phase) {}
    /// `done` of `total` frames of the phase's work so far.
    virtual void progress(Phase, std::int64_t /*done*/, std::int64_t /*total*/) {}
    /// The sample engine has rendered this many pieces so far.
    virtual void piecesRendered(std::size_t) {}
    /// Something the run read past: one line that names the file.
    virtual void warning(const std::string&) {}
};

/// What a finished run made.
struct Result {
    int rateHz = frames_per_second;
    /// The inputs' lengths and their pause-free material's, at the rate
    /// above.
    std::vector<std::int64_t> inputFrames;
    std::vector<std::int64_t> keptFrames;
    int talkers = 1;
    /// Pieces of all talkers.
    std::size_t pieces = 0;
    /// The longest stretch of consecutive input frames in the output.
    std::int64_t longestStretchFrames = 0;
    std::int64_t outputFrames = 0;
    /// The output's RMS and peak in dBFS; its loudness when it was measured.
    double rmsDb = 0;
    double peakDb = 0;
    std::optional<double> loudnessLufs;
};

/// Runs `request`, telling `observer` what happens. Throws RunError,
/// WavError (a file that cannot be read or written) or std::bad_alloc;
/// nothing is written then, and an earlier output stays as it was.
Result run(const Request& request, Observer& observer);
