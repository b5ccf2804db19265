// The command line's options, one row each, in the order of --help: a new
// option is a new row here (and its field in the request). One job, however
// many options there are.

#include "app/option_table.h"

#include "app/settings.h"
#include "audio/text.h"
#include "run/Output.h"
#include "scramble/scramble.h"

#include <cmath>

namespace gorblet::app {

using namespace gorblet::audio;
using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

// The help of --talkers, --draw-inputs and INPUT quotes this text, and the --talkers row checks
// against the same max_talkers, so the number shown and the number enforced change together. For
// INPUT the limit is only told: its row stores the words without counting them. The string is
// built along with the program's other statics, so option_table() must not be called from the
// initialiser of a static in another file, which might run first.
const std::string max_talkers_text = std::to_string(max_talkers);

/// "K/N", 1 <= K <= N.
Kind<Shard> shard_kind() {
    // One kind reads both halves. Its lower bound of 1 refuses "0/4" and "1/0", so a shard that is
    // read has a count that can be divided by. Its upper bound is the largest std::uint32_t:
    // 4294967295 is taken, while for 4294967296 from_chars reports that it is out of range and the
    // half is refused rather than wrapped to 0. The type is written out in the call so that both
    // bounds and the value read share it.
    const Kind<std::uint32_t> count = whole<std::uint32_t>(1, 4294967295u);
    // The first member completes the refusal's sentence: for 5/4 the user sees the option's name
    // and then "takes K/N, two whole numbers with 1 <= K <= N, not '5/4'". The reader runs more
    // than once on the same text, first in refusal() and then in declared() or setter(), which
    // dereference the second answer without testing it. It must therefore depend on nothing but
    // the text, and give the same answer each time.
    return {"K/N, two whole numbers with 1 <= K <= N",
            [count](const std::string& text) -> std::optional<Shard> {
                // The first slash parts the text, and a second one is not looked for, because the
                // number reader turns it away: "1/2/3" splits into "1" and "2/3", where from_chars
                // stops at the slash, short of the end, so the second half is refused.
                const auto slash = text.find('/');
                // This return has to come before the two substr calls. With slash at npos the
                // first would take the whole text, and in the second slash + 1 would wrap to 0 and
                // take the whole text again: a plain "3" would be read as 3 and 3, pass the test K
                // <= N, and become the shard 3/3.
                if (slash == std::string::npos)
                    return std::nullopt;
                // The half before the slash has to be digits to its very end. "/4" leaves it
                // empty, and from_chars finds no number there; "+1/4", "-1/4" and " 1/4" fail as
                // well, since from_chars skips no spaces and takes no sign for an unsigned type.
                // Leading zeros are accepted, so "02/4" reads as 2 and is spelt back as "2/4". A
                // refusal here is only noted, and acted on once both halves are read.
                const auto k = count.read(text.substr(0, slash));
                // With "2/" the slash is the last character and slash + 1 equals the size. That is
                // the one position past the characters that substr accepts, giving an empty text
                // which the reader refuses; no exception leaves the reader for a half that is
                // missing.
                const auto n = count.read(text.substr(slash + 1));
                // The order of the tests matters: k and n are dereferenced only once both are
                // known to hold a value. Equality is allowed, because the parts are counted from 1
                // and the last of four is 4/4; 1/1 is the whole batch as a single part. 5/4 is
                // refused here, although each of its halves is a valid number by itself, since
                // there is no fifth part of four.
                if (!k || !n || *k > *n)
                    return std::nullopt;
                // The braces rely on Shard taking its index first and its count second. The
                // speller below writes index, slash, count, so 2/4 has to land as index 2 and
                // count 4 to be spelt as it was read. By the help of --shard this part makes rows
                // 2, 6, 10 and so on. If the members changed places, 2/4 would turn into part 4 of
                // 2, which the test above exists to keep out.
                return Shard{*k, *n};
            },
            [](const Shard& s) { return std::to_string(s.index) + "/" + std::to_string(s.count); }};
}

} // namespace

/// Every option, in the order of --help. The options that shape the run set
/// the fields of `o.request` directly; only what the run does not take is
/// kept in `o` itself.
std::vector<Row> option_table(Options& o) {
    // What every run takes, and what only the streaming engine offers: the
    // same request today, two parts of it once the engines differ.
    Request& run = o.request;
    // The pointed-to options are dereferenced without a test, so the caller must have filled in
    // o.request.streaming before asking for the table. The rows keep references to fields inside
    // it, inside o.request and inside o itself. They outlast this call, so o has to stay where it
    // is, and its streaming part must not be replaced, for as long as a row may be declared, set
    // or spelt. Another Options, even a copy of this one, needs a table of its own.
    StreamingOptions& stream = *o.request.streaming;
    // --as-session fixes these; spelt, they would be refused on a rerun.
    const auto not_session = [&o] { return !o.as_session; };
    // Many fields hold a value of "not given" that their own kind refuses: --talkers is 0 until
    // set but reads only from 1, so spelling it would make a line that fails on a rerun. A new row
    // of that sort needs a spelt_if; an optional field does without, being left out while empty.
    // The conditions are asked when a row is spelt, not now, so they see the final fields. -o and
    // INPUT are both Place::last; -o stands first here, as a word after INPUT's "--" would be read
    // as an input.
    return {
        value("-o,--output", "FILE",
              "Where to write the babble, in the format its name gives: .wav (RF64 beyond 4 GiB), "
              ".flac, .ogg or .oga (Vorbis), .opus, .mp3, .aiff or .aif; - (standard output) and "
              "what is no regular file (/dev/null, a FIFO) get WAV. Default: the first INPUT's "
              "name with _out.wav, beside it",
              run.output, file_name())
            .last(),
        value("-l,--length", "LENGTH",
              "Length of the output: seconds (90, 90.25), MM:SS (1:30) or HH:MM:SS (01:02:03.5), "
              "at most what the output's format holds: exactly this long, the last piece cut "
              "with the end's fade (with --as-session kept whole, as the session does). inf, "
              "with -o -, streams without end until the reader closes the pipe. Default: the "
              "longest input's duration",
              run.length_seconds, output_length()),
        value("-t,--talkers", "N",
              "How many scrambles are mixed, 1 to " + max_talkers_text +
                  ": talker k scrambles input ((k-1) mod inputs) + 1 with draws of its own. "
                  "Default: one per input",
              stream.render.talkers, whole(1, max_talkers))
            .spelt_if([&stream] { return stream.render.talkers > 0; }),
        flag("--draw-inputs",
             "Each run draws its talkers' inputs from the inputs as from a pool of speakers, "
             "distinct while there are inputs enough: --talkers below the inputs' count leaves "
             "the others unheard, and the inputs may then be more than " +
                 max_talkers_text,
             stream.render.draw_inputs),
        value("-i,--intelligibility", "N",
              "Longest piece in 40 ms chunks, 5 (an even hash) to 12 (some words recognizable). "
              "Default: 8",
              run.intelligibility, whole(5, 12)),
        value("--seed", "N",
              "Seed of the random draws, 0 to 4294967295; the same seed makes the same file "
              "again. Default: from the clock, printed on standard error",
              o.seed, whole<std::uint32_t>(0, 4294967295u))
            .first(),
        value("--fade", "MS",
              "Equal-power crossfade at every join, and fade in and out at the ends, 0 to 50 ms; "
              "0 gives hard joins",
              stream.render.fade_ms, number(0, 50, "a number of milliseconds"), 5.0)
            .spelt_if(not_session),
        value_as_given("--threshold", "LEVEL",
                       "Silence threshold of pause removal: a 40 ms chunk whose peak stays at or "
                       "below it is a pause. auto: 5 % of each input's own peak level (the 99th "
                       "percentile of its chunks' peaks, which a click does not move); or a "
                       "percentage of full scale (5 or 5%) or dBFS (-30dB)",
                       run.silence_threshold, o.threshold_text, threshold(), std::optional<int>())
            .spelt_if(not_session),
        value("--level", "DB",
              "RMS level of the output in dBFS, -60 to 0, after every talker has been brought to "
              "the same RMS over its speech. Default: -26 when more than one talker is mixed, "
              "else the level of the input; with --onto, the target's",
              stream.level.rms_db, number(-60, 0, "a level in dBFS")),
        value("--lufs", "LUFS",
              "Integrated loudness of the output (EBU R128), -60 to 0 LUFS, instead of --level",
              stream.level.lufs, number(-60, 0, "a loudness in LUFS")),
        value("--spread", "W",
              "0 to 1: above 0 every talker is made mono and panned, the talkers evenly across "
              "this share of the stereo field. Default: 0, all in the centre",
              stream.render.spread, number(0, 1, "a share of the stereo field"))
            .spelt_if([&stream] { return stream.render.spread > 0; }),
        value("--voices", "S",
              "0 to 12 semitones: every talker's pitch shifted by an amount of its own drawn "
              "within -S..+S, its formants and timing kept, so that one recording gives many "
              "speakers; the talkers' shifts spread evenly over the range. Default: 0, none "
              "shifted",
              stream.render.voices, number(0, 12, "a number of semitones"))
            .spelt_if([&stream] { return stream.render.voices > 0; }),
        value("--formants", "P",
              "0 to 50 per cent: every talker's formants (its vocal tract) moved by an amount "
              "of its own drawn within -P..+P per cent of their frequencies, apart from its "
              "pitch. Default: 0, formants kept",
              stream.render.formants, number(0, 50, "a percentage"))
            .spelt_if([&stream] { return stream.render.formants > 0; }),
        value("--voice-bank", "N",
              "1 to 64: with --voices or --formants, every input shifted once into N voices "
              "spread over their ranges, which every talker (of every batch row) then takes one "
              "of, distinct while there are enough: many talkers and runs for the cost of one "
              "shift per voice. Default: 0, each talker shifted on its own",
              stream.render.voice_bank, whole(1, 64))
            .spelt_if([&stream] { return stream.render.voice_bank > 0; }),
        flag("--loop",
             "A seamless loop: exactly the length asked for, its end crossfaded into the "
             "material before its start",
             stream.loop),
        value("--loop-fade", "MS",
              "Length of the loop's crossfade, 1 to 5000 ms and at most the output's "
              "length. Default: 150",
              stream.loop_fade_ms, number(1, 5000, "milliseconds"))
            .spelt_if([&stream] { return stream.loop; }),
        value("--rate", "HZ",
              "Sample rate of the output, 8000 to 192000 Hz; chunks stay 40 ms and skips 1 to 5 "
              "seconds. Default: 44100",
              stream.format.rate_hz, whole<std::uint32_t>(8000, 192000))
            .spelt_if(not_session),
        value("--channels", "N",
              "1 (the mean of the two channels), 2, or up to 64 with --layout talkers (FLAC up "
              "to 8). Default: 2",
              stream.format.channels, whole<std::uint16_t>(1, max_output_channels))
            .spelt_if(not_session),
        value("--layout", "LAYOUT",
              "spread: every talker in both channels, or panned by --spread; talkers: talker k "
              "alone on channel ((k-1) mod N) + 1, made mono, each channel the sum of its "
              "talkers (for a ring of loudspeakers); binaural: every talker heard from its "
              "direction through the HRTFs of --hrtf, two channels; ambisonics: every talker "
              "encoded from its direction in AmbiX (ACN, SN3D) of --order. Default: spread",
              stream.render.layout,
              one_of<Layout>({{"spread", Layout::spread},
                              {"talkers", Layout::talkers},
                              {"binaural", Layout::binaural},
                              {"ambisonics", Layout::ambisonics}}))
            .spelt_if([&stream] { return stream.render.layout != Layout::spread; }),
        value("--room", "RIR",
              "Convolve the babble (the talkers' sum) with this room's impulse response, read "
              "as the inputs are: mono for every channel, or of the output's channels for each "
              "its own; the output keeps its length, and its level is set after the room",
              stream.room, file_name())
            .spelt_if([&stream] { return !stream.room.empty(); }),
        flag("--target-room",
             "With --onto and --room: the target heard in the room too, before the SNR is set",
             stream.target_room),
        value("--target-azimuth", "DEG",
              "With --onto and --layout binaural or ambisonics: the target's azimuth in "
              "degrees, -360 to 360, level with the ears. Default: 0, ahead",
              stream.render.scene.target_azimuth_deg, number(-360, 360, "an azimuth in degrees"))
            .spelt_if([&stream] { return stream.render.scene.target_azimuth_deg != 0; }),
        value("--target-elevation", "DEG",
              "With --onto and --layout binaural or ambisonics: the target's elevation in "
              "degrees, -90 to 90. Default: 0, level with the ears",
              stream.render.scene.target_elevation_deg, number(-90, 90, "an elevation in degrees"))
            .spelt_if([&stream] { return stream.render.scene.target_elevation_deg != 0; }),
        value("--order", "N",
              "With --layout ambisonics: its order, 1 to 3, in 4, 9 or 16 channels. Default: 1",
              stream.render.scene.order, whole<int>(1, 3))
            .spelt_if([&stream] { return stream.render.layout == Layout::ambisonics; }),
        value("--hrtf", "FILE.sofa",
              "With --layout binaural: the SOFA file of head-related impulse responses. "
              "Default: libmysofa's set, /usr/share/libmysofa/default.sofa",
              stream.render.scene.hrtf, file_name())
            .spelt_if([&stream] { return !stream.render.scene.hrtf.empty(); }),
        value("--azimuths", "LIST",
              "With --layout binaural or ambisonics: the talkers' azimuths in degrees, -360 to "
              "360 (0 ahead, 90 to the left), talker k taking element ((k-1) mod length) + 1. "
              "Default: evenly around, talker k at (k - 0.5) x 360 / N",
              stream.render.scene.azimuths_deg, numbers(-360, 360, "an azimuth in degrees"))
            .spelt_if([&stream] { return !stream.render.scene.azimuths_deg.empty(); }),
        value("--elevations", "LIST",
              "With --layout binaural or ambisonics: the talkers' elevations in degrees, -90 to "
              "90, taken as --azimuths are. Default: 0",
              stream.render.scene.elevations_deg, numbers(-90, 90, "an elevation in degrees"))
            .spelt_if([&stream] { return !stream.render.scene.elevations_deg.empty(); }),
        value("--bits", "BITS", "16, 24 or 32f (floating point). Default: 16", stream.format.type,
              one_of<SampleType>({{"16", SampleType::pcm16},
                                  {"24", SampleType::pcm24},
                                  {"32f", SampleType::float32}}))
            .spelt_if(not_session),
        value("--format", "NAME",
              "The format of every audio file written, whatever its name: wav, flac, ogg "
              "(Vorbis), opus, mp3 or aiff; also for standard output and what is no regular "
              "file. Default: each by its name",
              stream.container,
              one_of<Container>({{"wav", Container::wav},
                                 {"flac", Container::flac},
                                 {"ogg", Container::vorbis},
                                 {"opus", Container::opus},
                                 {"mp3", Container::mp3},
                                 {"aiff", Container::aiff}})),
        flag("--as-session",
             "The very file the session (gorblet without arguments) makes of the same answers "
             "at clock --seed: the fixed 5% threshold, hard joins, the last piece whole, 16-bit "
             "stereo at 44100 Hz, the input read as the session reads it. Takes one WAV input "
             "and none of --fade, --threshold, --talkers, --level, --lufs, --spread, --loop, "
             "--voices, --formants, --rate, --channels, --layout, --bits, --stems, "
             "--input-channel",
             o.as_session),
        value("--onto", "TARGET",
              "Mix the babble under this recording (read as the inputs are): the output is the "
              "target at its own level with the babble beneath it at --snr, and lasts --lead-in, "
              "the target and --lead-out; --level and --lufs then set the mixture's level",
              stream.target.path, file_name())
            .spelt_if([&stream] { return !stream.target.path.empty(); }),
        value("--snr", "DB",
              "With --onto: the target's mean power over its sound (its chunks above the silence "
              "threshold) against the babble's over the target's span, -30 to 40 dB",
              stream.target.snr_db, number(-30, 40, "a signal-to-noise ratio in dB"))
            .spelt_if([&stream] { return !stream.target.path.empty(); }),
        value("--snr-method", "METHOD",
              "With --onto: the target's power --snr sets against the babble's. sound: its mean "
              "over its chunks above the silence threshold; active: its active speech level "
              "(ITU-T P.56 method B); whole: its mean over all its frames. Default: sound",
              stream.target.snr_method,
              one_of<SnrMethod>({{snr_method_names[0], SnrMethod::sound},
                                 {snr_method_names[1], SnrMethod::active},
                                 {snr_method_names[2], SnrMethod::whole}}))
            .spelt_if([&stream] { return stream.target.snr_method != SnrMethod::sound; }),
        value("--clip", "RULE",
              "With --onto, a mixture that would peak above -0.1 dBFS: fail refuses it in 16 "
              "and 24 bits (naming the --level that fits) and keeps it in 32f, the target's "
              "level never changed; scale lowers the target and the babble together. Default: "
              "fail",
              stream.target.clip,
              one_of<ClipRule>({{"fail", ClipRule::refuse}, {"scale", ClipRule::scale}}))
            .spelt_if([&stream] { return stream.target.clip == ClipRule::scale; }),
        value("--lead-in", "SECONDS",
              "With --onto: babble before the target, 0 to 3600 s. Default: 0",
              stream.target.lead_in_seconds, number(0, 3600, "a number of seconds"))
            .spelt_if([&stream] { return stream.target.lead_in_seconds > 0; }),
        value("--lead-out", "SECONDS",
              "With --onto: babble after the target, 0 to 3600 s. Default: 0",
              stream.target.lead_out_seconds, number(0, 3600, "a number of seconds"))
            .spelt_if([&stream] { return stream.target.lead_out_seconds > 0; }),
        value("--target-channel", "LIST",
              "With --onto and --layout talkers: the channels the target alone is on (its mean), "
              "from 1, separated by commas; the SNR then counts every channel. Default: 1",
              stream.target.channels, number_list(1, max_output_channels))
            .spelt_if([&stream] { return !stream.target.channels.empty(); }),
        value("--noise-out", "FILE",
              "With --onto: also write the babble alone, exactly as it is in the output",
              stream.sides.noise, file_name())
            .unspelt(),
        value("--clean-out", "FILE",
              "With --onto: also write the target alone, exactly as it is in the output (silence "
              "in the lead-in and lead-out); the output is this file plus --noise-out's",
              stream.sides.clean, file_name())
            .unspelt(),
        value("--stems", "DIR",
              "Also write every talker's track on its own, at its gain and place in the mix, to "
              "DIR/talker_NN.wav (.flac for a FLAC output, and so on); the stems add up to the "
              "mix. DIR is "
              "made when it is missing",
              stream.sides.stems, file_name())
            .spelt_if([&stream] { return !stream.sides.stems.empty(); }),
        value("--input-channel", "C",
              "Read only channel C (1 to 64) of every input, to both sides; without it, of an "
              "input of more than two channels the first two are read",
              stream.render.input_channel, whole(1, 64))
            .spelt_if([&stream] { return stream.render.input_channel > 0; }),
        value("--edit-list", "FILE",
              "Also write a CSV file of where each stretch of the output comes from, with its "
              "gain, rise and fall: the output is the sum of its rows",
              stream.sides.edit_list, file_name())
            .unspelt(),
        value("--report", "FILE",
              "Also write a report of the run as one JSON object (inputs, output, talkers, "
              "levels); - writes it to standard output when the audio goes to a file",
              stream.sides.report, file_name())
            .unspelt(),
        flag("--stats",
             "Print the inputs' length, the speech kept, the pieces, the longest stretch of "
             "original speech in the output, and the output's talkers, RMS, peak and loudness",
             run.measure_output)
            .unspelt(),
        flag("--bwf",
             "Every WAV file written is Broadcast Wave: a bext chunk with the command that makes "
             "it again, gorblet as its originator, and the date and time it was made",
             o.bwf)
            .unspelt(),
        flag("--no-sync",
             "Do not flush the output to disk before it replaces an earlier file (faster for "
             "scratch files; a power loss may lose the new file)",
             run.sync, false)
            .unspelt(),
        value("--batch", "JOBS.csv",
              "Make one output per row of the CSV file JOBS.csv, whose header names the options "
              "each row sets: their long names without the dashes (inputs separated by ;). The "
              "other options given are every row's defaults",
              o.batch, file_name())
            .unspelt(),
        value("-j,--jobs", "N",
              "Rows of a batch made side by side, 1 to 1024, each on one thread. Default: one per "
              "core",
              o.jobs, whole(1, 1024))
            .unspelt(),
        flag("--skip-existing", "In a batch, leave every row whose output exists", o.skip_existing)
            .unspelt(),
        value("--shard", "K/N",
              "In a batch, make only rows K, K+N, K+2N ... (counted from 1), so that N jobs share "
              "it out",
              o.shard, shard_kind())
            .unspelt(),
        flag("-q,--quiet", "No progress and no notes; errors and warnings still", o.quiet)
            .unspelt(),
        inputs("The recordings to scramble, at most " + max_talkers_text +
                   ": WAV, or FLAC, Ogg Vorbis, Opus, MP3, AIFF and the other formats of "
                   "libsndfile",
               run.inputs),
    };
}

} // namespace gorblet::app
