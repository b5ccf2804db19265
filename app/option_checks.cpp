// The checks of a command line that look at more than one option at a time,
// made once every value has been read on its own.

#include "app/option_checks.h"

#include "app/option_rows.h"
#include "app/settings.h"
#include "audio/text.h"
#include "io/Files.h"
#include "run/Output.h"
#include "run/Scene.h"
#include "scramble/scramble.h"

#include <cmath>
#include <string>

namespace gorblet::app {

using namespace gorblet::audio;
using namespace gorblet::io;
using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

/// Refuses, for --as-session, each option that would change the session's
/// file.
void refuse_what_the_session_fixes(const Given& given) {
    // The test is whether an option was given, not what it was set to, so one that repeats the
    // session's own value is refused too. The first match in this order is the one named: with
    // both --rate and --fade on the line, the message speaks of --fade.
    for (const char* name : {"--onto", "--fade", "--threshold", "--talkers", "--level", "--lufs",
                             "--spread", "--voices", "--formants", "--loop", "--rate", "--channels",
                             "--layout", "--bits", "--stems", "--input-channel"})
        if (given(name))
            throw UsageError(std::string("--as-session makes the session's file, which ") + name +
                             " would change; leave out one of them");
}

/// The options of a babble under a target, which mean nothing without one.
void check_onto(const Given& given, const Options& o) {
    // The streaming options must already be there: they are dereferenced here, and in the checks
    // below, without a test.
    const StreamingOptions& stream = *o.request.streaming;
    // An empty path stands for a run without --onto. This branch returns, so everything below it
    // may count on a target.
    if (stream.target.path.empty()) {
        for (const char* name : {"--snr", "--snr-method", "--clip", "--lead-in", "--lead-out",
                                 "--noise-out", "--clean-out", "--target-channel"})
            if (given(name))
                throw UsageError(std::string(name) +
                                 " belongs to a babble under a target; give --onto TARGET");
        return;
    }
    // The ratio has no fallback: a target without --snr ends in an error, not in a level picked
    // here.
    if (!given("--snr"))
        throw UsageError("--onto needs --snr, the target's level above the babble in dB");
    // The test is for a length being set at all, not for its value.
    if (o.request.length_seconds)
        throw UsageError("--length cannot go with --onto: the output lasts the lead-in, the "
                         "target and the lead-out");
    if (stream.loop)
        throw UsageError("--loop cannot go with --onto: a target under babble is no loop");
    // Past this line a list of target channels implies the talkers layout. check_scene leaves that
    // layout's channel count alone, so the count compared next is already the final one although
    // check_scene runs later.
    if (!stream.target.channels.empty() && stream.render.layout != Layout::talkers)
        throw UsageError("--target-channel goes with --layout talkers, where the target has "
                         "channels of its own");
    // Channels count from 1 here, so the output's count is itself still allowed: with 2 channels,
    // 2 passes and 3 is refused.
    for (const int c : stream.target.channels)
        if (c > stream.format.channels)
            throw UsageError("--target-channel " + std::to_string(c) + " is beyond the output's " +
                             std::to_string(stream.format.channels) + " channels");
    // The loop goes by pointer so that the address tells which option to name; both strings may
    // hold the same text.
    for (const std::string* side : {&stream.sides.noise, &stream.sides.clean})
        if (*side == "-")
            throw UsageError(
                std::string(side == &stream.sides.noise ? "--noise-out" : "--clean-out") +
                " takes a file name; it cannot go to standard output");
}

/// The session's settings for --as-session (after refuse_what_the_session_fixes).
void as_session(Options& o) {
    Request& run = o.request;
    // More inputs are refused instead of dropped, so that none goes unheard without a word.
    if (run.inputs.size() > 1)
        throw UsageError("--as-session scrambles one input, as the session does, not " +
                         std::to_string(run.inputs.size()));
    // Both the name and the container chosen by option go into this answer, so a .wav name does
    // not settle it alone.
    if (gorblet::run::container_of(output_path(o), o.request.streaming->container) !=
        gorblet::run::Container::wav)
        throw UsageError("--as-session writes a WAV file, as the session does; give a .wav name");
    // What follows overwrites the request whatever it held. The options that could have asked for
    // something else here, such as --fade and --threshold, were refused earlier, so no wish of the
    // user is lost.
    StreamingOptions& stream = *run.streaming;
    run.silence_threshold = silence_threshold(32767);
    run.wav_only = true;
    run.max_input_frames = static_cast<std::uint64_t>(max_sample_input_frames);
    stream.render.fade_ms = 0;
    // check_length reads this flag to leave room for a last piece that runs over, so as_session
    // has to come before it.
    stream.exact_length = false;
    stream.render.full_resolution = false;
}

/// Refuses an audio file whose name gives no format gorblet writes, or
/// whose format cannot hold the output's, before any work.
void check_containers(const Options& o, const std::string& out) {
    const StreamingOptions& stream = *o.request.streaming;
    for (const std::string* audio : {&out, &stream.sides.noise, &stream.sides.clean}) {
        // A name with a NUL byte is refused as such when it is opened.
        if (audio->empty() || audio->find('\0') != std::string::npos)
            continue;
        // The one chosen container applies to the main output and both side files alike. Without a
        // usable answer for any of them the run ends here, before a file is opened.
        const auto container = gorblet::run::output_container(*audio, stream.container);
        if (!container)
            throw UsageError("cannot tell the format of " + *audio +
                             " from its name: gorblet writes names ending in .wav, .flac, .ogg, "
                             ".oga, .opus, .mp3, .aiff and .aif, or any name with --format (" +
                             gorblet::run::container_names() + ")");
        // An empty text means the container can hold the format; anything else is the reason,
        // ready to show.
        const std::string refused = gorblet::run::container_refusal(*container, stream.format);
        // A refusal of the main output stands as it is. One for a side file gets that file's name
        // added, since the user might otherwise look for the fault in the main output.
        if (!refused.empty())
            throw UsageError(audio == &out ? refused : refused + " (" + *audio + ")");
        // One lossy file among the three is enough to rule out the edit list, even when the main
        // output is lossless.
        if (gorblet::run::is_lossy(*container) && !stream.sides.edit_list.empty())
            throw UsageError("--edit-list cannot go with " + *audio + ", " +
                             gorblet::run::container_name(*container) +
                             ": a lossy codec's frames do not line up with the values mixed, so "
                             "no sum of rows gives them; take WAV, FLAC or AIFF");
    }
}

/// `seconds` as H:MM:SS.
std::string clock_text(std::int64_t seconds) {
    // Pads minutes and seconds to two digits; hours are left unpadded and may grow past 24. 3725
    // seconds give 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "1:02:05".
    const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

/// Refuses a length beyond what the output's format holds, and the options
/// that an output without end cannot have.
void check_length(const Options& o, const std::string& out) {
    const Request& run = o.request;
    const StreamingOptions& stream = *run.streaming;
    // Without a length there is nothing to measure; a run with --onto always leaves here, as
    // check_onto refuses a length beside it.
    if (!run.length_seconds)
        return;
    const double seconds = *run.length_seconds;
    if (std::isinf(seconds)) {
        // Each call throws, so the first conflict in the order below is the only one reported.
        const auto refuse = [](const std::string& what) {
            throw UsageError("--length inf " + what);
        };
        if (out != "-")
            refuse("streams to standard output without end; give -o -, a file must end");
        // "-" alone does not prove a pipe: the shell may have redirected standard output to a file
        // or a disk, which an endless stream would fill.
        if (standard_output_kind() == TargetKind::regular ||
            standard_output_kind() == TargetKind::block_device)
            refuse("streams without end, and standard output is a file here, which it would "
                   "fill; give a pipe");
        if (stream.loop)
            refuse("has no end for --loop to join to its start");
        if (!stream.sides.edit_list.empty())
            refuse("writes no --edit-list: it is put in place after the output, which never "
                   "ends");
        if (run.measure_output)
            refuse("gives no --stats: they are of the whole output, which never ends");
        if (!stream.sides.report.empty())
            refuse("writes no --report: it is of the whole output, which never ends");
        if (!stream.sides.stems.empty())
            refuse("writes no --stems: they are put in place after the output, which never "
                   "ends");
        // An endless run must leave here, as infinity is above every limit worked out below and
        // would be refused as too long.
        return;
    }
    const int rate = static_cast<int>(stream.format.rate_hz);
    const gorblet::run::Container container = gorblet::run::container_of(out);
    // One talker of --as-session keeps a last piece that may run past the
    // length.
    const std::int64_t margin =
        talker_count(o) == 1 && !stream.loop && !stream.exact_length
            ? std::int64_t{run.intelligibility} * Timing::at(rate).chunk_frames
            : 0;
    // The margin comes off before the division, and the division drops the fraction, so the limit
    // is whole seconds that fit with the overrun included. If a container held 1000000 frames at
    // 48000 Hz, the limit would be 20 seconds; with a margin of 48000 frames, 952000 / 48000 gives
    // 19.
    const std::int64_t most =
        (gorblet::run::max_output_frames(container, stream.format) - margin) / rate;
    // A length equal to the limit passes, so the figure named in the message below is one the user
    // can give.
    if (seconds <= static_cast<double>(most))
        return;
    const std::string holder = container == gorblet::run::Container::flac ? "a FLAC file"
                               : out == "-" ? "a WAV stream (RF64 beyond 4 GiB)"
                                            : "a WAV file (RF64 beyond 4 GiB)";
    const std::string type = stream.format.type == SampleType::pcm16   ? "16-bit "
                             : stream.format.type == SampleType::pcm24 ? "24-bit "
                                                                       : "32-bit float ";
    const std::uint16_t channels = stream.format.channels;
    // The message carries all that the limit depends on, container, sample type, channels and
    // rate, so the user can see what to change besides the length. The limit appears twice, in
    // seconds and as a clock time.
    throw UsageError("--length " + spelt(seconds) + " is more than " + holder + " holds in " +
                     type +
                     (channels == 1   ? "mono"
                      : channels == 2 ? "stereo"
                                      : std::to_string(channels) + " channels") +
                     " at " + std::to_string(rate) + " Hz: at most " + std::to_string(most) +
                     " seconds (" + clock_text(most) + ")");
}

} // namespace

namespace {

/// The scene's options against the layout, and the channels it makes.
void check_scene(Options& o, const Given& given) {
    StreamingOptions& stream = *o.request.streaming;
    const Layout layout = stream.render.layout;
    // Binaural and ambisonics are the two layouts that place talkers by direction; the other
    // layouts leave at the return below, after the checks for stray scene options.
    const bool scene = layout == Layout::binaural || layout == Layout::ambisonics;
    for (const char* option : {"--azimuths", "--elevations"})
        if (given(option) && !scene)
            throw UsageError(std::string(option) +
                             " places talkers in a scene: give --layout binaural or ambisonics");
    if (given("--order") && layout != Layout::ambisonics)
        throw UsageError("--order is the order of --layout ambisonics, which is not given");
    // Two things are needed at once, a scene and a target, and the message names both whichever is
    // absent.
    for (const char* option : {"--target-azimuth", "--target-elevation"})
        if (given(option) && (!scene || stream.target.path.empty()))
            throw UsageError(std::string(option) +
                             " places the target of --onto in a scene: give --onto "
                             "and --layout binaural or ambisonics");
    if (given("--hrtf") && layout != Layout::binaural)
        throw UsageError("--hrtf is the set of --layout binaural, which is not given");
    if (!scene)
        return;
    const char* name = layout == Layout::binaural ? "--layout binaural" : "--layout ambisonics";
    if (layout == Layout::binaural && !gorblet::run::builds_binaural())
        throw UsageError("--layout binaural needs FFTW3 and libmysofa, which this build of "
                         "gorblet was made without");
    if (stream.render.spread > 0)
        throw UsageError(std::string("--spread places talkers in two channels; ") + name +
                         " places them by --azimuths");

    // The channel count follows from the layout, not from the user: two for binaural, and for
    // ambisonics as many as the order calls for.
    const auto channels = static_cast<std::uint16_t>(
        layout == Layout::binaural
            ? 2
            : gorblet::spatial::ambisonic_channels(stream.render.scene.order));
    // A --channels that agrees with the layout is let through. The comparison has to come before
    // the assignment below, which would make the two equal every time.
    if (given("--channels") && stream.format.channels != channels)
        throw UsageError("--channels " + std::to_string(stream.format.channels) + " differs from " +
                         name + "'s " + std::to_string(channels) + "; leave --channels out");
    // Stored in the format itself, so that the container and length checks that follow judge the
    // channels really written.
    stream.format.channels = channels;
}

} // namespace

// Throws UsageError at the first conflict, so the order decides which message the user sees. It
// also changes the options: a default level, the session's settings and a scene's channel count
// are filled in on the way, and the later checks depend on them.
void check_options(Options& o, const Given& given) {
    Request& run = o.request;
    StreamingOptions& stream = *o.request.streaming;
    if (run.inputs.empty())
        throw UsageError("an input file is required");
    for (const std::string& input : run.inputs)
        if (input.empty())
            throw UsageError("an input's name is empty");
    // Drawn inputs have a limit of their own, because an input then no longer stands for one
    // talker; the next check covers the case where it does.
    if (stream.render.draw_inputs && run.inputs.size() > static_cast<std::size_t>(max_drawn_inputs))
        throw UsageError("--draw-inputs draws from at most " + std::to_string(max_drawn_inputs) +
                         " inputs, not " + std::to_string(run.inputs.size()));
    if (!stream.render.draw_inputs && run.inputs.size() > static_cast<std::size_t>(max_talkers))
        throw UsageError("gorblet takes at most " + std::to_string(max_talkers) +
                         " inputs (a talker each), not " + std::to_string(run.inputs.size()));
    // A talker count of 0 skips this check. With three inputs and --talkers 2 the message names
    // inputs[2], the first one left without a talker; the index is in range because the count is
    // below the number of inputs.
    if (!stream.render.draw_inputs && stream.render.talkers > 0 &&
        static_cast<std::size_t>(stream.render.talkers) < run.inputs.size())
        throw UsageError("--talkers " + std::to_string(stream.render.talkers) + " would leave " +
                         run.inputs[static_cast<std::size_t>(stream.render.talkers)] +
                         " unheard; give at least one talker per input");
    if (stream.level.rms_db && stream.level.lufs)
        throw UsageError("--level and --lufs set the same thing; give one of them");
    // Comes before as_session, which overwrites some of the fields these options set.
    if (o.as_session)
        refuse_what_the_session_fixes(given);
    check_onto(given, o);
    // Talkers mixed get a level of their own; one talker stays as it is, and
    // so does a target the babble goes under.
    if (!stream.level.rms_db && !stream.level.lufs && talker_count(o) > 1 &&
        stream.target.path.empty())
        stream.level.rms_db = -26;
    if (given("--loop-fade") && !stream.loop)
        throw UsageError("--loop-fade is the crossfade of --loop, which is not given");
    // Fade in milliseconds against length in seconds: a fade of 2000 ms is 2 seconds and is
    // refused for an output of 1 second. An infinite length passes here and meets --loop again in
    // check_length.
    if (stream.loop && run.length_seconds && stream.loop_fade_ms / 1000 > *run.length_seconds)
        throw UsageError(loop_fade_too_long(stream.loop_fade_ms, *run.length_seconds));
    if (o.as_session)
        as_session(o);
    const std::string out = output_path(o);
    // Has to run before check_containers and check_length, since it may change the channel count
    // both of them use.
    check_scene(o, given);
    if (stream.target_room && (stream.room.empty() || stream.target.path.empty()))
        throw UsageError("--target-room hears the target of --onto in the room of --room: give "
                         "both");
    if (!stream.room.empty() && !gorblet::run::builds_convolution())
        throw UsageError("--room needs FFTW3, which this build of gorblet was made without");
    // Only the spread layout is held to two channels here; scene layouts have had their count set
    // by check_scene.
    if (stream.format.channels > 2 && stream.render.layout == Layout::spread)
        throw UsageError("--channels " + std::to_string(stream.format.channels) +
                         " needs --layout talkers (a channel per talker); --layout spread "
                         "makes 1 or 2 channels");
    check_containers(o, out);
    if (stream.render.layout == Layout::talkers && stream.render.spread > 0)
        throw UsageError("--spread places talkers in two channels; --layout talkers gives each "
                         "a channel of its own");
    if (stream.sides.stems == "-")
        throw UsageError("--stems takes a folder; it cannot go to standard output");
    if (stream.render.voice_bank > 0 && !stream.render.shifts_voices())
        throw UsageError("--voice-bank shifts every input into voices within the range of "
                         "--voices or --formants; give one of them");
    if (stream.sides.edit_list == "-")
        throw UsageError("--edit-list takes a file name; it cannot go to standard output");
    // The report may go to standard output as long as the audio goes elsewhere; only the two
    // together would mix in one stream.
    if (stream.sides.report == "-" && out == "-")
        throw UsageError("--report - would go to standard output, where the audio goes; give "
                         "the report a file name");
    // Last, because the limit rests on settled values: the channel count from check_scene and the
    // exact_length flag from as_session.
    check_length(o, out);
}

} // namespace gorblet::app
