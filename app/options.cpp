#include "app/options.h"

#include "app/escape.h"
#include "app/option_rows.h"
#include "app/settings.h"
#include "audio/text.h"
#include "run/Output.h"
#include "scramble/scramble.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace gorblet::app {

using namespace gorblet::audio;
using namespace gorblet::run;
using namespace gorblet::scramble;

namespace {

using namespace gorblet::app;

constexpr const char* version_text = "gorblet " GORBLET_VERSION;

/// `text` wrapped at 79 columns, every line indented by `indent`.
std::string wrap(const std::string& text, std::size_t indent) {
    std::string out;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word;
        std::string line;
        while (words >> word) {
            if (!line.empty() && indent + line.size() + 1 + word.size() > 79) {
                out += std::string(indent, ' ') + line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        out += std::string(indent, ' ') + line + "\n";
    }
    return out;
}

/// The help as a manual page lays it out: each option on a line of its own
/// with its value's name, its description wrapped beneath it.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* opt, bool positional) const override {
        std::string name = opt->get_name(positional, !positional);
        for (std::size_t at = name.find(','); at != std::string::npos; at = name.find(',', at + 2))
            name.replace(at, 1, ", ");
        if (!positional && opt->get_type_size() != 0 && !opt->get_type_name().empty())
            name += " " + opt->get_type_name();
        return "  " + name + "\n" + wrap(opt->get_description(), 6);
    }
    std::string make_description(const CLI::App* app) const override {
        return wrap(app->get_description(), 0) + "\n";
    }
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: gorblet [OPTIONS] INPUT...\n       gorblet            (asks at the "
               "console)\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        return wrap(app->get_footer(), 0);
    }
};

const std::string max_talkers_text = std::to_string(max_talkers);

/// "K/N", 1 <= K <= N.
Kind<Shard> shard_kind() {
    const Kind<std::uint32_t> count = whole<std::uint32_t>(1, 4294967295u);
    return {"K/N, two whole numbers with 1 <= K <= N",
            [count](const std::string& text) -> std::optional<Shard> {
                const auto slash = text.find('/');
                if (slash == std::string::npos)
                    return std::nullopt;
                const auto k = count.read(text.substr(0, slash));
                const auto n = count.read(text.substr(slash + 1));
                if (!k || !n || *k > *n)
                    return std::nullopt;
                return Shard{*k, *n};
            },
            [](const Shard& s) { return std::to_string(s.index) + "/" + std::to_string(s.count); }};
}

/// Every option, in the order of --help. The options that shape the run set
/// the fields of `o.request` directly; only what the run does not take is
/// kept in `o` itself.
std::vector<Row> option_table(Options& o) {
    // What every run takes, and what only the streaming engine offers: the
    // same request today, two parts of it once the engines differ.
    Request& run = o.request;
    StreamingOptions& stream = *o.request.streaming;
    // --as-session fixes these; spelt, they would be refused on a rerun.
    const auto not_session = [&o] { return !o.as_session; };
    return {
        value("-o,--output", "FILE",
              "Where to write the babble: a .flac name gives FLAC, any other WAV (RF64 beyond 4 "
              "GiB); - writes WAV to standard output. Default: the first INPUT's name with "
              "_out.wav, beside it",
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
              stream.talkers, whole(1, max_talkers))
            .spelt_if([&stream] { return stream.talkers > 0; }),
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
              "0 gives hard joins. Default: 5",
              stream.fade_ms, number(0, 50, "a number of milliseconds"))
            .spelt_if(not_session),
        value_as_given("--threshold", "LEVEL",
                       "Silence threshold of pause removal: a 40 ms chunk whose peak stays at or "
                       "below it is a pause. auto: 5 % of each input's own peak level (the 99th "
                       "percentile of its chunks' peaks, which a click does not move); or a "
                       "percentage of full scale (5 or 5%) or dBFS (-30dB). Default: auto",
                       run.silence_threshold, o.threshold_text, threshold())
            .spelt_if(not_session),
        value("--level", "DB",
              "RMS level of the output in dBFS, -60 to 0, after every talker has been brought to "
              "the same RMS over its speech. Default: -26 when more than one talker is mixed, "
              "else the level of the input; with --onto, the target's",
              stream.level_db, number(-60, 0, "a level in dBFS")),
        value("--lufs", "LUFS",
              "Integrated loudness of the output (EBU R128), -60 to 0 LUFS, instead of --level",
              stream.loudness_lufs, number(-60, 0, "a loudness in LUFS")),
        value("--spread", "W",
              "0 to 1: above 0 every talker is made mono and panned, the talkers evenly across "
              "this share of the stereo field. Default: 0, all in the centre",
              stream.spread, number(0, 1, "a share of the stereo field"))
            .spelt_if([&stream] { return stream.spread > 0; }),
        value("--voices", "S",
              "0 to 12 semitones: every talker's pitch shifted by an amount of its own drawn "
              "within -S..+S, its formants and timing kept, so that one recording gives many "
              "speakers. Default: 0, none shifted",
              stream.voices, number(0, 12, "a number of semitones"))
            .spelt_if([&stream] { return stream.voices > 0; }),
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
              "talkers (for a ring of loudspeakers). Default: spread",
              stream.layout,
              one_of<Layout>({{"spread", Layout::spread}, {"talkers", Layout::talkers}}))
            .spelt_if([&stream] { return stream.layout == Layout::talkers; }),
        value("--bits", "BITS", "16, 24 or 32f (floating point). Default: 16", stream.format.type,
              one_of<SampleType>({{"16", SampleType::pcm16},
                                  {"24", SampleType::pcm24},
                                  {"32f", SampleType::float32}}))
            .spelt_if(not_session),
        flag("--as-session",
             "The very file the session (gorblet without arguments) makes of the same answers "
             "at clock --seed: the fixed 5% threshold, hard joins, the last piece whole, 16-bit "
             "stereo at 44100 Hz, the input read as the session reads it. Takes one WAV input "
             "and none of --fade, --threshold, --talkers, --level, --lufs, --spread, --loop, "
             "--voices, --rate, --channels, --layout, --bits, --stems, --input-channel",
             o.as_session),
        value("--onto", "TARGET",
              "Mix the babble under this recording (read as the inputs are): the output is the "
              "target at its own level with the babble beneath it at --snr, and lasts --lead-in, "
              "the target and --lead-out; --level and --lufs then set the mixture's level",
              stream.onto, file_name())
            .spelt_if([&stream] { return !stream.onto.empty(); }),
        value("--snr", "DB",
              "With --onto: the target's mean power over its sound (its chunks above the silence "
              "threshold) against the babble's over the target's span, -30 to 40 dB",
              stream.snr_db, number(-30, 40, "a signal-to-noise ratio in dB"))
            .spelt_if([&stream] { return !stream.onto.empty(); }),
        value("--lead-in", "SECONDS",
              "With --onto: babble before the target, 0 to 3600 s. Default: 0",
              stream.lead_in_seconds, number(0, 3600, "a number of seconds"))
            .spelt_if([&stream] { return stream.lead_in_seconds > 0; }),
        value("--lead-out", "SECONDS",
              "With --onto: babble after the target, 0 to 3600 s. Default: 0",
              stream.lead_out_seconds, number(0, 3600, "a number of seconds"))
            .spelt_if([&stream] { return stream.lead_out_seconds > 0; }),
        value("--noise-out", "FILE",
              "With --onto: also write the babble alone, exactly as it is in the output",
              stream.noise_out, file_name())
            .unspelt(),
        value("--clean-out", "FILE",
              "With --onto: also write the target alone, exactly as it is in the output (silence "
              "in the lead-in and lead-out); the output is this file plus --noise-out's",
              stream.clean_out, file_name())
            .unspelt(),
        value("--stems", "DIR",
              "Also write every talker's track on its own, at its gain and place in the mix, to "
              "DIR/talker_NN.wav (.flac for a FLAC output); the stems add up to the mix. DIR is "
              "made when it is missing",
              stream.stems, file_name())
            .spelt_if([&stream] { return !stream.stems.empty(); }),
        value("--input-channel", "C",
              "Read only channel C (1 to 64) of every input, to both sides; without it, of an "
              "input of more than two channels the first two are read",
              stream.input_channel, whole(1, 64))
            .spelt_if([&stream] { return stream.input_channel > 0; }),
        value("--edit-list", "FILE",
              "Also write a CSV file of where each stretch of the output comes from, with its "
              "gain, rise and fall: the output is the sum of its rows",
              stream.edit_list, file_name())
            .unspelt(),
        value("--report", "FILE",
              "Also write a report of the run as one JSON object (inputs, output, talkers, "
              "levels); - writes it to standard output when the audio goes to a file",
              stream.report, file_name())
            .unspelt(),
        flag("--stats",
             "Print the inputs' length, the speech kept, the pieces, the longest stretch of "
             "original speech in the output, and the output's talkers, RMS, peak and loudness",
             run.measure_output)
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

void describe(CLI::App& app, const std::vector<Row>& rows) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.description("Turns recordings of speech into a scrambled babble: removes the pauses, "
                    "then stitches short random pieces of the remaining speech into a new file.\n"
                    "Without arguments, gorblet asks for its settings at the console instead.");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Help and version answer at once, before the values given with them are
    // checked, which CLI11 does once every word is read.
    app.set_help_flag();
    app.add_flag_callback(
           "-h,--help", [] { throw CLI::CallForHelp(); }, "Print this help and exit")
        ->trigger_on_parse();
    app.set_version_flag("--version", version_text, "Print the version and exit")
        ->trigger_on_parse();
    for (const Row& row : rows)
        row.declare(app);
    app.footer("Exit status: 0 when the output was written, 1 when the run failed (nothing is "
               "written then, and an earlier output stays as it was), 2 for a usage error.\n"
               "See man gorblet for examples.");
}

/// What CLI11 lets through and gorblet does not take: a value after the =
/// of an option that has none (--loop=yes), and nothing after the = of one
/// that has one, where CLI11 would take the next word instead (--output=
/// in.wav).
void refuse_equals(CLI::App& app, const std::vector<std::string>& args) {
    for (const std::string& word : args) {
        if (word == "--")
            return;
        const auto equals = word.find('=');
        if (!word.starts_with("--") || equals == std::string::npos)
            continue;
        const std::string name = word.substr(0, equals);
        const CLI::Option* option = app.get_option_no_throw(name);
        if (option == nullptr)
            continue;
        if (option->get_items_expected_max() == 0)
            throw UsageError(name + " takes no value");
        if (equals + 1 == word.size())
            throw UsageError(name + " needs a value");
    }
}

/// A CLI11 message made into one of ours.
std::string usage_message(const CLI::ParseError& e) {
    const std::string what = e.what();
    const auto colon = what.find(": ");
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && colon != std::string::npos)
        return what.substr(0, colon) + " " + what.substr(colon + 2);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr)
        return what.substr(0, what.find(':')) + " needs a value";
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)
        return "unknown option " + (colon == std::string::npos ? what : what.substr(colon + 2));
    std::string text = what;
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

/// Whether the option named so was given (on the command line or in a
/// batch's row).
using Given = std::function<bool(const std::string&)>;

/// The options of a babble under a target, which mean nothing without one.
void check_onto(const Given& given, const Options& o) {
    const StreamingOptions& stream = *o.request.streaming;
    if (stream.onto.empty()) {
        for (const char* name : {"--snr", "--lead-in", "--lead-out", "--noise-out", "--clean-out"})
            if (given(name))
                throw UsageError(std::string(name) +
                                 " belongs to a babble under a target; give --onto TARGET");
        return;
    }
    if (o.as_session)
        throw UsageError("--as-session makes the session's file, which --onto would change; "
                         "leave out one of them");
    if (!given("--snr"))
        throw UsageError("--onto needs --snr, the target's level above the babble in dB");
    if (o.request.length_seconds)
        throw UsageError("--length cannot go with --onto: the output lasts the lead-in, the "
                         "target and the lead-out");
    if (stream.loop)
        throw UsageError("--loop cannot go with --onto: a target under babble is no loop");
    for (const std::string* side : {&stream.noise_out, &stream.clean_out})
        if (*side == "-")
            throw UsageError(
                std::string(side == &stream.noise_out ? "--noise-out" : "--clean-out") +
                " takes a file name; it cannot go to standard output");
}

/// The session's settings for --as-session, which takes none of the options
/// that would change them.
void as_session(Options& o, const Given& given) {
    for (const char* name :
         {"--fade", "--threshold", "--talkers", "--level", "--lufs", "--spread", "--voices",
          "--loop", "--rate", "--channels", "--layout", "--bits", "--stems", "--input-channel"})
        if (given(name))
            throw UsageError(std::string("--as-session makes the session's file, which ") + name +
                             " would change; leave out one of them");
    Request& run = o.request;
    if (run.inputs.size() > 1)
        throw UsageError("--as-session scrambles one input, as the session does, not " +
                         std::to_string(run.inputs.size()));
    if (has_extension(output_path(o), ".flac"))
        throw UsageError("--as-session writes a WAV file, as the session does; give a .wav name");
    StreamingOptions& stream = *run.streaming;
    run.silence_threshold = silence_threshold(32767);
    run.wav_only = true;
    run.max_input_frames = static_cast<std::uint64_t>(max_sample_input_frames);
    stream.fade_ms = 0;
    stream.exact_length = false;
    stream.full_resolution = false;
}

/// `seconds` as H:MM:SS.
std::string clock_text(std::int64_t seconds) {
    const auto two = [](std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

/// Refuses a length beyond what the output's format holds, and the options
/// that an output without end cannot have.
void check_length(const Options& o, const std::string& out) {
    const Request& run = o.request;
    const StreamingOptions& stream = *run.streaming;
    if (!run.length_seconds)
        return;
    const double seconds = *run.length_seconds;
    if (std::isinf(seconds)) {
        const auto refuse = [](const std::string& what) {
            throw UsageError("--length inf " + what);
        };
        if (out != "-")
            refuse("streams to standard output without end; give -o -, a file must end");
        if (stream.loop)
            refuse("has no end for --loop to join to its start");
        if (!stream.edit_list.empty())
            refuse("writes no --edit-list: it is put in place after the output, which never "
                   "ends");
        if (run.measure_output)
            refuse("gives no --stats: they are of the whole output, which never ends");
        if (!stream.report.empty())
            refuse("writes no --report: it is of the whole output, which never ends");
        if (!stream.stems.empty())
            refuse("writes no --stems: they are put in place after the output, which never "
                   "ends");
        if (stream.voices > 0 || stream.layout == Layout::talkers)
            refuse("mixes its talkers as they are, in one or two channels: it takes no " +
                   std::string(stream.voices > 0 ? "--voices" : "--layout talkers"));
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
    const std::int64_t most =
        (gorblet::run::max_output_frames(container, stream.format) - margin) / rate;
    if (seconds <= static_cast<double>(most))
        return;
    const std::string holder = container == gorblet::run::Container::flac ? "a FLAC file"
                               : out == "-" ? "a WAV stream (RF64 beyond 4 GiB)"
                                            : "a WAV file (RF64 beyond 4 GiB)";
    const std::string type = stream.format.type == SampleType::pcm16   ? "16-bit "
                             : stream.format.type == SampleType::pcm24 ? "24-bit "
                                                                       : "32-bit float ";
    const std::uint16_t channels = stream.format.channels;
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

/// The column of a row of the table: its long name without the dashes, -
/// as _.
std::string column_of(const Row& row) {
    if (row.name == input_name)
        return "inputs";
    if (row.name.empty())
        return "";
    std::string column = row.name.substr(row.name.find_first_not_of('-'));
    std::replace(column.begin(), column.end(), '-', '_');
    return column;
}

/// The options of the whole batch, which no row sets.
bool batch_wide(const std::string& column) {
    return column == "batch" || column == "jobs" || column == "skip_existing" || column == "shard";
}

const Row* row_of(const std::vector<Row>& rows, std::string column) {
    std::replace(column.begin(), column.end(), '-', '_');
    if (batch_wide(column))
        return nullptr;
    for (const Row& row : rows)
        if (!column.empty() && column_of(row) == column)
            return &row;
    return nullptr;
}

/// `text` of a setting as a file name: relative ones from `folder`.
std::string in_folder(const std::string& text, const std::string& folder) {
    if (folder.empty() || text == "-" || !std::filesystem::path(text).is_relative())
        return text;
    return folder + text;
}

/// The words that give `settings`, and the options without a value that
/// they turn off.
std::vector<std::string> row_words(const std::vector<Row>& rows,
                                   const std::vector<Setting>& settings, const std::string& folder,
                                   std::vector<const Row*>& off) {
    std::vector<std::string> words;
    std::vector<std::string> names;
    for (const Setting& setting : settings) {
        const Row* row = row_of(rows, setting.column);
        if (row == nullptr)
            throw UsageError("unknown column " + setting.column);
        if (setting.text.empty())
            continue;
        if (row->name == input_name) {
            for (std::size_t at = 0;;) {
                const std::size_t end = setting.text.find(';', at);
                names.push_back(in_folder(setting.text.substr(at, end - at), folder));
                if (end == std::string::npos)
                    break;
                at = end + 1;
            }
        } else if (row->unset) {
            static const std::vector<std::string> yes = {"1", "yes", "true", "on"};
            static const std::vector<std::string> no = {"0", "no", "false", "off"};
            if (std::find(yes.begin(), yes.end(), setting.text) != yes.end())
                words.push_back(row->name);
            else if (std::find(no.begin(), no.end(), setting.text) != no.end())
                off.push_back(row);
            else
                throw UsageError("column " + setting.column + " takes 1 or 0, not '" +
                                 setting.text + "'");
        } else {
            words.push_back(row->name + "=" +
                            (row->names_file ? in_folder(setting.text, folder) : setting.text));
        }
    }
    if (!names.empty()) {
        words.push_back("--");
        words.insert(words.end(), names.begin(), names.end());
    }
    return words;
}

/// Parses `words` into the fields `app` is bound to.
void parse_words(CLI::App& app, const std::vector<std::string>& words) {
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        refuse_equals(app, words);
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        throw;
    } catch (const CLI::CallForVersion&) {
        throw;
    } catch (const CLI::ParseError& e) {
        throw UsageError(usage_message(e));
    }
}

/// The command line `args` with a batch row's `settings` on top, when
/// there is a row.
Options parse(const std::vector<std::string>& args, const std::vector<Setting>* settings,
              const std::string& folder) {
    Options o;
    Request& run = o.request;
    StreamingOptions& stream = *o.request.streaming;
    stream.fade_ms = 5;
    stream.exact_length = true;
    run.silence_threshold = std::nullopt;
    const std::vector<Row> rows = option_table(o);
    CLI::App app("", "gorblet");
    describe(app, rows);
    try {
        parse_words(app, args);
    } catch (const CLI::CallForHelp&) {
        o.short_circuit = app.help();
        return o;
    } catch (const CLI::CallForVersion&) {
        o.short_circuit = std::string(version_text) + "\n";
        return o;
    }
    CLI::App row_app("", "gorblet");
    if (settings != nullptr) {
        std::vector<const Row*> off;
        const std::vector<std::string> words = row_words(rows, *settings, folder, off);
        for (const Row* row : off)
            row->unset();
        describe(row_app, rows);
        parse_words(row_app, words);
    } else if (!o.batch.empty()) {
        return o;
    } else {
        for (const char* option : {"--jobs", "--skip-existing", "--shard"})
            if (app.count(option) > 0)
                throw UsageError(std::string(option) + " goes with --batch, which is not given");
    }
    const Given given = [&](const std::string& name) {
        return app.count(name) > 0 || (settings != nullptr && row_app.count(name) > 0);
    };
    if (run.inputs.empty())
        throw UsageError("an input file is required");
    for (const std::string& input : run.inputs)
        if (input.empty())
            throw UsageError("an input's name is empty");
    if (run.inputs.size() > static_cast<std::size_t>(max_talkers))
        throw UsageError("gorblet takes at most " + max_talkers_text +
                         " inputs (a talker each), not " + std::to_string(run.inputs.size()));
    if (stream.talkers > 0 && static_cast<std::size_t>(stream.talkers) < run.inputs.size())
        throw UsageError("--talkers " + std::to_string(stream.talkers) + " would leave " +
                         run.inputs[static_cast<std::size_t>(stream.talkers)] +
                         " unheard; give at least one talker per input");
    if (stream.level_db && stream.loudness_lufs)
        throw UsageError("--level and --lufs set the same thing; give one of them");
    check_onto(given, o);
    // Talkers mixed get a level of their own; one talker stays as it is, and
    // so does a target the babble goes under.
    if (!stream.level_db && !stream.loudness_lufs && talker_count(o) > 1 && stream.onto.empty())
        stream.level_db = -26;
    if (given("--loop-fade") && !stream.loop)
        throw UsageError("--loop-fade is the crossfade of --loop, which is not given");
    if (stream.loop && run.length_seconds && stream.loop_fade_ms / 1000 > *run.length_seconds)
        throw UsageError(loop_fade_too_long(stream.loop_fade_ms, *run.length_seconds));
    if (o.as_session)
        as_session(o, given);
    const std::string out = output_path(o);
    for (const std::string& audio : {out, stream.noise_out, stream.clean_out})
        if (has_extension(audio, ".flac") && stream.format.type == SampleType::float32)
            throw UsageError("--bits 32f cannot go into a FLAC file; take 16 or 24, or a .wav "
                             "name");
    if (stream.format.channels > 2 && stream.layout != Layout::talkers)
        throw UsageError("--channels " + std::to_string(stream.format.channels) +
                         " needs --layout talkers (a channel per talker); --layout spread "
                         "makes 1 or 2 channels");
    if (has_extension(out, ".flac") && stream.format.channels > gorblet::run::max_flac_channels)
        throw UsageError("--channels " + std::to_string(stream.format.channels) +
                         " cannot go into a FLAC file, which holds at most " +
                         std::to_string(gorblet::run::max_flac_channels) + "; take a .wav name");
    if (stream.layout == Layout::talkers && stream.spread > 0)
        throw UsageError("--spread places talkers in two channels; --layout talkers gives each "
                         "a channel of its own");
    if (stream.stems == "-")
        throw UsageError("--stems takes a folder; it cannot go to standard output");
    if (!stream.onto.empty() &&
        (stream.voices > 0 || !stream.stems.empty() || stream.layout == Layout::talkers))
        throw UsageError("--onto mixes the babble under its target as it is: it takes no " +
                         std::string(stream.voices > 0       ? "--voices"
                                     : !stream.stems.empty() ? "--stems"
                                                             : "--layout talkers"));
    if (stream.edit_list == "-")
        throw UsageError("--edit-list takes a file name; it cannot go to standard output");
    if (stream.report == "-" && out == "-")
        throw UsageError("--report - would go to standard output, where the audio goes; give "
                         "the report a file name");
    check_length(o, out);
    return o;
}

} // namespace

Options parse_options(const std::vector<std::string>& args) {
    return parse(args, nullptr, "");
}

Options parse_row(const std::vector<std::string>& args, const std::vector<Setting>& settings,
                  const std::string& folder) {
    return parse(args, &settings, folder);
}

void check_columns(const std::vector<std::string>& columns) {
    Options o;
    const std::vector<Row> rows = option_table(o);
    for (const std::string& column : columns) {
        std::string name = column;
        std::replace(name.begin(), name.end(), '-', '_');
        if (batch_wide(name))
            throw UsageError("column " + column +
                             " is an option of the whole batch; give it on the command line");
        if (column.empty())
            throw UsageError("a column without a name");
        if (row_of(rows, column) == nullptr)
            throw UsageError("unknown column " + column);
    }
}

std::string output_path(const Options& options) {
    if (!options.request.output.empty())
        return options.request.output;
    const std::string& input = options.request.inputs.front();
    const auto slash = input.find_last_of("/\\");
    const auto name = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = input.find_last_of('.');
    // A leading dot starts the name (.hidden), not an extension.
    const bool has_extension = dot != std::string::npos && dot > name;
    return (has_extension ? input.substr(0, dot) : input) + "_out.wav";
}

int talker_count(const Options& options) {
    const Request& run = options.request;
    const int talkers = run.streaming->talkers;
    return talkers > 0 ? talkers : static_cast<int>(run.inputs.size());
}

std::uint32_t talker_seed(std::uint32_t seed, int k) {
    return seed + static_cast<std::uint32_t>(k - 1) * 2654435769u;
}

std::string command_line_of(const Options& options, std::uint32_t seed) {
    Options o = options;
    o.seed = seed;
    o.request.output = output_path(options);
    const std::vector<Row> rows = option_table(o);
    std::string line = "gorblet";
    for (const Place place : {Place::first, Place::middle, Place::last})
        for (const Row& row : rows)
            if (row.place == place)
                for (const std::string& word : row.spell()) {
                    // Appended apart: g++ 12 sees an overlap in " " + word
                    // that is not there (-Wrestrict) and stops the build.
                    line += ' ';
                    line += shell_word(word);
                }
    return line;
}

} // namespace gorblet::app
