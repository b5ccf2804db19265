#pragma once

// One run of the scrambler: a request in, an observer out. The interactive
// session and the command line both build a Request and hand it to run();
// what a person sees of the run (the session's phase messages and dots, a
// progress bar, notes) is an Observer.

#include "audio/units.h"
#include "run/Container.h"
#include "scramble/Plan.h"
#include "scramble/Voices.h"
#include "spatial/Ambisonics.h"
#include "wav/WavChunks.h"
#include "wav/WavHeader.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gorblet::run {

using namespace gorblet::audio;
using namespace gorblet::scramble;
using namespace gorblet::wav;

/// A run that cannot go on for a reason of its input or settings rather than
/// of the WAV format; what() names the file and the reason in one line.
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How the talkers reach the output's channels.
enum class Layout {
    /// Both channels of every talker, or each panned by `spread`, mixed into
    /// one or two channels.
    spread,
    /// Talker k alone on channel ((k - 1) mod channels) + 1, made mono; each
    /// channel the sum of its talkers.
    talkers,
    /// Every talker made mono and heard from its direction (Scene) through
    /// the head-related impulse responses of a SOFA set: two channels, the
    /// ears.
    binaural,
    /// Every talker made mono and encoded from its direction in AmbiX
    /// (ACN order, SN3D) of Scene::order: (order + 1)^2 channels.
    ambisonics,
};

/// Where the talkers stand around the listener, for Layout::binaural and
/// Layout::ambisonics; directions in degrees, azimuth 0 ahead and 90 to the
/// left (counter-clockwise), elevation 90 above.
struct Scene {
    /// Talker k (from 1) stands at element ((k - 1) mod length) + 1; no
    /// azimuths: the talkers evenly around, talker k at (k - 0.5) x 360 / N;
    /// no elevations: level with the ears.
    std::vector<double> azimuths_deg;
    std::vector<double> elevations_deg;
    /// The order of Ambisonics, 1 to 3.
    int order = 1;
    /// The SOFA file of the binaural layout; empty: libmysofa's default set.
    std::string hrtf;
    /// Where a target (StreamingOptions::Target) stands.
    double target_azimuth_deg = 0;
    double target_elevation_deg = 0;
};
/// An input whose chunks all stay within the silence threshold: nothing is
/// left to scramble. Apart, so that a caller can say how to set another.
class NoSoundError : public RunError {
public:
    explicit NoSoundError(const std::string& input)
        : RunError("no sound above the silence threshold in " + input) {}
};

/// Which power of a target an SNR sets against the babble's mean power over
/// the target's span.
enum class SnrMethod {
    /// The mean over its sound: its chunks above the silence threshold.
    sound,
    /// Its active speech level by ITU-T P.56 method B (run/ActiveLevel.h).
    active,
    /// The mean over all its frames.
    whole,
};

/// The methods, by the names the command line and the report give them.
inline constexpr const char* snr_method_names[] = {"sound", "active", "whole"};

/// What a mixture under a target does when it would peak beyond -0.1 dBFS.
enum class ClipRule {
    /// A 16 or 24-bit output is refused before anything is written; a
    /// 32-bit float one keeps the values beyond full scale, with a warning.
    refuse,
    /// The target and the babble are both lowered until it fits, the SNR
    /// kept, with a warning.
    scale,
};

/// What only the streaming engine offers: more inputs and talkers, fades,
/// levels, placement, loops, other output formats, a target and the files
/// beside the output. Plain values only: a request can be copied, kept and
/// run again, and holds nothing its maker must keep alive.
struct StreamingOptions {
    /// How each talker is made and placed before the talkers are summed.
    struct Rendering {
        /// How many scrambles are mixed: talker k scrambles input
        /// ((k - 1) mod inputs) + 1 with its own draws. 0: one per input.
        int talkers = 0;
        /// The talkers' inputs drawn from the inputs as from a pool of
        /// speakers instead (distinct while there are inputs enough), by
        /// the draws of a talker 0, which no talker has: fewer talkers than
        /// inputs then leave the inputs not drawn unheard.
        bool draw_inputs = false;
        /// Length of the crossfade at every join, and of the fade at the
        /// very start and end; 0 gives hard joins.
        double fade_ms = 0;
        /// 0 leaves every talker in the centre; above 0 each is made mono
        /// and panned at equal power, the talkers evenly across this share
        /// of the stereo field.
        double spread = 0;
        /// The most a talker is shifted in pitch, in semitones (0 to 12),
        /// its formants kept; 0 shifts none. The most its formants are
        /// moved, in per cent of their frequencies (0 to 50); 0 keeps them.
        /// Each talker's voice is drawn from the seed (scramble/Voices.h:
        /// talker_voice()).
        double voices = 0;
        double formants = 0;
        /// Above 0 (with `voices` or `formants`): every input is shifted
        /// once, as part of its material, into this many voices spread over
        /// the range, and each talker takes one of them, distinct while
        /// there are enough (scramble/Voices.h: talker_bank_voice()).
        int voice_bank = 0;
        /// Whether some talker's voice is shifted.
        bool shifts_voices() const { return voices > 0 || formants > 0; }
        /// Whether some talker is shifted as it is rendered, rather than
        /// read from a bank.
        bool shifts_talkers() const { return shifts_voices() && voice_bank == 0; }
        Layout layout = Layout::spread;
        Scene scene;
        /// Above 0: only this channel (from 1) of every input is read, to
        /// both sides; 0 reads the first two.
        int input_channel = 0;
        /// Keep inputs deeper than 16 bits (24 and 32-bit PCM, float, lossy
        /// codecs) at their own resolution also for a 16-bit output, which
        /// is then rounded once, at the end. An output of 24 or 32f bits
        /// keeps them so in any case. Off, a 16-bit output is made from its
        /// inputs rounded to 16 bits, as the interactive session reads them.
        bool full_resolution = false;
        /// Threads that mix the talkers; 0: one per talker, as many as the
        /// machine has, at most eight.
        int threads = 0;
    };
    /// The output's RMS level in dBFS (20 log10 of the RMS of all its
    /// values against full scale), or its integrated loudness in LUFS (EBU
    /// R128); both empty leaves the mix as it is. Before the mix every
    /// talker is brought to the same RMS over its pause-free material when
    /// there is more than one. Never louder than a peak of -0.1 dBFS.
    struct Level {
        std::optional<double> rms_db;
        std::optional<double> lufs;
        bool asked() const { return rms_db || lufs; }
    };
    /// A recording the babble goes under; empty `path` for none. The output
    /// is then the target at its own level (or the mixture at the level
    /// asked for) with the babble `lead_in_seconds` before it and
    /// `lead_out_seconds` after, the babble scaled so that the target's mean
    /// power over its sound (its chunks above the silence threshold) stands
    /// `snr_db` above the babble's mean power over the target's span.
    /// With a channel per talker (Layout::talkers) the target's mean goes
    /// alone to the output's `channels` (from 1), to the first when empty,
    /// and the powers are summed over the channels: the target's over its
    /// own against the babble's over all of them.
    struct Target {
        std::string path;
        double snr_db = 0;
        /// Which of the target's powers `snr_db` sets, and what a mixture
        /// that would clip does.
        SnrMethod snr_method = SnrMethod::sound;
        ClipRule clip = ClipRule::refuse;
        double lead_in_seconds = 0;
        double lead_out_seconds = 0;
        std::vector<int> channels;
    };
    /// The files made beside the output, each empty for none; all are put
    /// in place after the output, under the lock of its folder.
    struct Sides {
        /// The edit list, a CSV line per stretch of an input in the output,
        /// and lines for its top, each written after "# ".
        std::string edit_list;
        std::vector<std::string> edit_list_comments;
        /// The report of the run (run/Report.h); "-" is left to the caller
        /// (standard output). `command` is the command line it names as the
        /// one that makes the output again.
        std::string report;
        std::string command;
        /// A folder for every talker's track on its own, at its gain and
        /// place in the mix (talker_NN.wav or .flac after the output).
        std::string stems;
        /// With a target: the babble alone and the target alone, exactly as
        /// they are in the output (mixture = clean + noise).
        std::string noise;
        std::string clean;
    };

    Rendering render;
    /// A room's impulse response the babble (the talkers' sum) is convolved
    /// with before its level is set (run/Room.h); empty for none.
    std::string room;
    /// The target of Target heard in the room too, before the SNR is set.
    bool target_room = false;
    Level level;
    Target target;
    Sides sides;
    /// The output's rate, channels (mono takes the mean of the two) and
    /// sample type.
    OutputFormat format;
    /// The container of every audio file the run writes, whatever their
    /// names; empty: each by its name (run/Container.h: container_of()).
    std::optional<Container> container;
    /// What every WAV file the run writes says of itself, after its audio
    /// (wav/WavChunks.h).
    WavChunks chunks;
    /// Makes the output exactly its length and seamless on repeat: its last
    /// `loop_fade_ms` crossfaded with the material before its start.
    bool loop = false;
    double loop_fade_ms = 150;
    /// Cuts one talker's last piece (with the end's fade) so that the output
    /// is exactly its length, as talkers mixed and loops always are; false
    /// keeps the last piece whole, as the session does.
    bool exact_length = false;
    /// Where the run's scratch files go (inputs decoded, a shifted mix
    /// waiting for its level); empty: the output's folder, the working
    /// folder for standard output.
    std::string scratch_folder;
};

/// The one line that refuses a loop's crossfade of `loop_fade_ms` longer than
/// an output of `output_seconds`, before the run or once the inputs give the
/// length.
std::string loop_fade_too_long(double loop_fade_ms, double output_seconds);

/// Everything one run needs. Without `streaming` the run is the
/// interactive session's: one input, scrambled into a 16-bit stereo WAV
/// file at 44100 Hz, on samples held in memory (the sample engine). With
/// it, the streaming engine makes the output block by block, in constant
/// memory whatever the lengths; given the session's settings (default
/// options, one input) it writes the very same bytes.
struct Request {
    /// The recordings to scramble, as the user named them; without
    /// `streaming` exactly one.
    std::vector<std::string> inputs;
    /// The file to write, in the container its name gives (run/Container.h)
    /// or the one asked for; "-" writes WAV to standard output (other
    /// containers and "-" streaming only).
    std::string output;
    /// The output's length in seconds: pieces are added until it is reached
    /// (the last one not trimmed when there is one talker, no loop and no
    /// `exact_length`; cut to the length otherwise); 0 or less gives no
    /// audio. Empty: the longest input's duration. +infinity: without end,
    /// on standard output only, streaming, without a loop, an edit list or a
    /// report; the run ends, as a success, when the reader closes the pipe.
    std::optional<double> length_seconds;
    /// The longest piece in 40 ms chunks.
    int intelligibility = 8;
    /// The seed every talker's draws and pitch shift come from
    /// (scramble/PortableRandom.h: talker_draw()); empty, the draws are the
    /// C library's rand(), as the interactive session has always made them.
    std::optional<std::uint32_t> seed;
    /// A value beyond this is sound, on the 16-bit scale (the session's 5 %
    /// of full scale is 1638). Empty: each input's own, 5 % of the robust
    /// peak of its chunks (see PauseScan); the streaming engine only.
    std::optional<int> silence_threshold = 1638;
    /// Measure the output's RMS, peak and, where the build can, loudness,
    /// and its longest stretch of the input, for the result.
    bool measure_output = false;
    /// Flush the output to disk before it replaces an earlier one.
    bool sync = true;
    /// The most frames an input may hold once converted. Empty: as many as
    /// the engine takes (max_sample_input_frames on samples,
    /// max_stream_input_frames streaming); the sample engine never takes
    /// more than its own limit.
    std::optional<std::uint64_t> max_input_frames;
    /// Read every input as a WAV file, refusing other formats with the WAV
    /// reader's message, as the sample engine always does.
    bool wav_only = false;
    /// Present: the streaming engine runs, with these options.
    std::optional<StreamingOptions> streaming;
};

/// The stages a run goes through, as an observer hears of them.
enum class Phase {
    /// Decoding the input and finding its pauses.
    remove_pauses,
    /// Building and writing the output.
    assemble,
};

/// Hears what a run does. Every call comes from the thread that called
/// run(), in order.
struct Result;

class Observer {
public:
    virtual ~Observer() = default;
    virtual void began(Phase) {}
    virtual void ended(Phase) {}
    /// `done` of `total` frames of the phase's work so far.
    virtual void progress(Phase, std::int64_t /*done*/, std::int64_t /*total*/) {}
    /// Another piece of the output is complete: `pieces` of all talkers
    /// so far, counted one by one in the order the output holds their ends.
    /// Both engines tell of every piece, the streaming one as the frames
    /// that end it are written.
    virtual void piece_done(std::size_t /*pieces*/) {}
    /// Something the run read past: one line that names the file.
    virtual void warning(const std::string&) {}
    /// The inputs are read and the output's length is known, before any
    /// of the output is made: `inputs` holds the rate, the inputs' frames,
    /// their pause-free frames and thresholds, and the output's frames
    /// (0 without end); nothing else of it is filled in yet.
    virtual void scanned(const Result& /*inputs*/) {}
};

/// What a finished run made.
struct Result {
    int rate_hz = frames_per_second;
    /// The inputs' lengths and their pause-free material's, at the rate
    /// above.
    std::vector<std::int64_t> input_frames;
    std::vector<std::int64_t> kept_frames;
    int talkers = 1;
    /// Pieces of all talkers.
    std::size_t pieces = 0;
    /// The longest stretch of consecutive input frames in the output.
    std::int64_t longest_stretch_frames = 0;
    std::int64_t output_frames = 0;
    /// The output's RMS and peak in dBFS; its loudness when it was measured.
    double rms_db = 0;
    double peak_db = 0;
    std::optional<double> loudness_lufs;
    /// Each input's own rate, and the silence threshold its pauses were
    /// found with (on the 16-bit scale): the one asked for, or the one its
    /// own level gave.
    std::vector<std::uint32_t> input_rates_hz;
    std::vector<int> thresholds;
    /// What each talker scrambled (an index of the inputs), at what gain in
    /// dB, as the edit list gives it, and its voice.
    struct TalkerInfo {
        std::size_t input = 0;
        double gain_db = 0;
        Voice voice;
        /// Where it stands, in a scene.
        std::optional<spatial::Direction> direction;
    };
    std::vector<TalkerInfo> talker_info;
    /// With a target: its name, the SNR asked for and the one the output
    /// holds (before it is rounded to its format), the gains of the target
    /// and of the babble mixed (in dB), and the frame the target starts at.
    std::string onto;
    std::optional<double> snr_asked;
    std::optional<double> snr_measured;
    double target_gain_db = 0;
    double babble_gain_db = 0;
    std::int64_t target_start_frame = 0;
    /// With a target: the method the SNR was set by, the SNR the output
    /// holds by each method (in the order of SnrMethod), the target's
    /// silence threshold (16-bit scale), and its active level in dBFS and
    /// activity factor as written. A run into sinks of memory measures the
    /// active level only when the SNR is set by it: otherwise the active
    /// SNR and level are those of silence.
    SnrMethod snr_method = SnrMethod::sound;
    std::vector<double> snr_by_method;
    int target_threshold = 0;
    double target_active_db = 0;
    double target_activity = 0;
};

/// Runs `request`, telling `observer` what happens. Throws
/// std::invalid_argument for a request without `streaming` that has other
/// than one input, or an output other than a WAV file; otherwise RunError,
/// FileError (a file that cannot be read or written) or std::bad_alloc;
/// nothing is written then, and an earlier output stays as it was.
Result run(const Request& request, Observer& observer);

/// Every file a run of `request` writes, standard output aside: the output,
/// the files beside it (edit list, report, noise, clean) and each stem, the
/// set that is put in place together.
std::vector<std::string> files_written(const Request& request);

/// Thrown between two blocks of a run on a thread whose interrupt check
/// asks it to stop. Not a std::exception, so that nothing that reports a
/// failure takes it for one; a run so stopped writes nothing, as after any
/// failure.
struct Interrupted {};

/// What runs on the calling thread ask between blocks whether to stop: it
/// throws Interrupted to stop them (a Python caller's Ctrl-C); nullptr for
/// none. Returns the check it replaces.
using InterruptCheck = void (*)();
InterruptCheck set_interrupt_check(InterruptCheck check);

/// Calls the calling thread's interrupt check, if any.
void check_interrupt();

class MaterialCache;

/// The same, with the inputs taken from `inputs` (run/MaterialCache.h),
/// which reads each once for every run that shares it; the sample engine
/// reads its input itself.
Result run(const Request& request, Observer& observer, gorblet::run::MaterialCache& inputs);

} // namespace gorblet::run
