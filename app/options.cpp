#include "app/options.h"

#include "app/settings.h"
#include "audio/text.h"
#include "scramble/scramble.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <sstream>

namespace {

constexpr const char* version_text = "gorblet " GORBLET_VERSION;

/// The text of each option's value, before it is checked.
struct Typed {
    std::string length;
    std::string intelligibility;
    std::string seed;
    std::string fade;
    std::string threshold;
    std::string talkers;
    std::string level;
    std::string lufs;
    std::string spread;
    std::string loopFade;
    std::string rate;
    std::string channels;
    std::string bits;
    bool noSync = false;
};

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

void describe(CLI::App& app, Options& o, Typed& t) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.description("Turns recordings of speech into a scrambled babble: removes the pauses, "
                    "then stitches short random pieces of the remaining speech into a new file.\n"
                    "Without arguments, gorblet asks for its settings at the console instead.");
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", version_text, "Print the version and exit");
    app.add_option("INPUT", o.inputs,
                   "The recordings to scramble: WAV, or FLAC, Ogg Vorbis, Opus, MP3, AIFF and "
                   "the other formats of libsndfile")
        ->required()
        ->type_name("FILE");
    app.add_option("-o,--output", o.output,
                   "Where to write the babble: a .flac name gives FLAC, any other WAV (RF64 "
                   "beyond 4 GiB); - writes WAV to standard output. Default: the first "
                   "INPUT's name with _out.wav, beside it")
        ->type_name("FILE");
    app.add_option("-l,--length", t.length,
                   "Length of the output in seconds, decimals allowed; pieces are added until "
                   "it is reached (one talker without --loop keeps its last piece whole, "
                   "anything else is cut to the length). Default: the longest input's "
                   "duration")
        ->type_name("SECONDS");
    app.add_option("-t,--talkers", t.talkers,
                   "How many scrambles are mixed, 1 to 64: talker k scrambles input "
                   "((k-1) mod inputs) + 1 with draws of its own. Default: one per input")
        ->type_name("N");
    app.add_option("-i,--intelligibility", t.intelligibility,
                   "Longest piece in 40 ms chunks, 5 (an even hash) to 12 (some words "
                   "recognizable). Default: 8")
        ->type_name("N");
    app.add_option("--seed", t.seed,
                   "Seed of the random draws, 0 to 4294967295; the same seed makes the same "
                   "file again. Default: from the clock, printed on standard error")
        ->type_name("N");
    app.add_option("--fade", t.fade,
                   "Equal-power crossfade at every join, and fade in and out at the ends, "
                   "0 to 50 ms; 0 gives hard joins. Default: 5")
        ->type_name("MS");
    app.add_option("--threshold", t.threshold,
                   "Silence threshold of pause removal: a 40 ms chunk whose peak stays at or "
                   "below it is a pause. A percentage of full scale (5 or 5%) or dBFS (-30dB). "
                   "Default: 5%")
        ->type_name("LEVEL");
    app.add_option("--level", t.level,
                   "RMS level of the output in dBFS, -60 to 0, after every talker has been "
                   "brought to the same RMS over its speech. Default: -26 when more than one "
                   "talker is mixed, else the level of the input")
        ->type_name("DB");
    app.add_option("--lufs", t.lufs,
                   "Integrated loudness of the output (EBU R128), -60 to 0 LUFS, instead of "
                   "--level")
        ->type_name("LUFS");
    app.add_option("--spread", t.spread,
                   "0 to 1: above 0 every talker is made mono and panned, the talkers evenly "
                   "across this share of the stereo field. Default: 0, all in the centre")
        ->type_name("W");
    app.add_flag("--loop", o.loop,
                 "A seamless loop: exactly the length asked for, its end crossfaded into the "
                 "material before its start");
    app.add_option("--loop-fade", t.loopFade,
                   "Length of the loop's crossfade, 1 to 5000 ms. Default: 150")
        ->type_name("MS");
    app.add_option("--rate", t.rate,
                   "Sample rate of the output, 8000 to 192000 Hz; chunks stay 40 ms and skips "
                   "1 to 5 seconds. Default: 44100")
        ->type_name("HZ");
    app.add_option("--channels", t.channels, "1 (the mean of the two channels) or 2. Default: 2")
        ->type_name("N");
    app.add_option("--bits", t.bits, "16, 24 or 32f (floating point). Default: 16")
        ->type_name("BITS");
    app.add_option("--edit-list", o.editList,
                   "Also write a CSV file of where each stretch of the output comes from")
        ->type_name("FILE");
    app.add_flag("--stats", o.stats,
                 "Print the inputs' length, the speech kept, the pieces, the longest "
                 "stretch of original speech in the output, and the output's talkers, RMS, "
                 "peak and loudness");
    app.add_flag("--no-sync", t.noSync,
                 "Do not flush the output to disk before it replaces an earlier file (faster "
                 "for scratch files; a power loss may lose the new file)");
    app.add_flag("-q,--quiet", o.quiet, "No progress and no notes; errors and warnings still");
    app.footer("Exit status: 0 when the output was written, 1 when the run failed (nothing is "
               "written then, and an earlier output stays as it was), 2 for a usage error.\n"
               "See man gorblet for examples.");
}

/// A CLI11 message made into one of ours.
std::string usage_message(const CLI::ParseError& e) {
    const std::string what = e.what();
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)
        return "an input file is required";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        const auto colon = what.find(':');
        return what.substr(0, colon) + " needs a value";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        const auto colon = what.find(": ");
        const std::string extra = colon == std::string::npos ? what : what.substr(colon + 2);
        return "unknown option " + extra;
    }
    std::string text = what;
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string in_quotes(const std::string& text) {
    return "'" + text + "'";
}

bool whole_text(const std::string& text, double& value) {
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    return ec == std::errc() && p == end && std::isfinite(value);
}

std::string format_number(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

double parse_seconds(const std::string& option, const std::string& text, double max) {
    double value = 0;
    if (!whole_text(text, value) || !(value > 0) || value > max)
        throw UsageError(option + " takes a number of seconds above 0 and at most " +
                         format_number(max) + ", not " + in_quotes(text));
    return value;
}

double parse_number(const std::string& option, const std::string& text, double lo, double hi,
                    const std::string& what) {
    double value = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!whole_text(negative ? text.substr(1) : text, value))
        value = std::nan("");
    if (negative)
        value = -value;
    if (!(value >= lo && value <= hi))
        throw UsageError(option + " takes " + what + " from " + format_number(lo) + " to " +
                         format_number(hi) + ", not " + in_quotes(text));
    return value;
}

int parse_whole(const std::string& option, const std::string& text, int lo, int hi) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value < lo || value > hi)
        throw UsageError(option + " takes a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not " + in_quotes(text));
    return value;
}

std::uint32_t parse_seed(const std::string& text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || p != end || value > 4294967295u)
        throw UsageError("--seed takes a whole number from 0 to 4294967295, not " +
                         in_quotes(text));
    return static_cast<std::uint32_t>(value);
}

int parse_threshold(const std::string& text) {
    const auto refuse = [&] {
        return UsageError("--threshold takes a percentage of full scale from 0 to 100 (5 or 5%) "
                          "or a level in dBFS below 0 (-30dB), not " +
                          in_quotes(text));
    };
    std::string number = text;
    bool decibels = false;
    if (number.size() > 2 && (number.ends_with("dB") || number.ends_with("db"))) {
        decibels = true;
        number.resize(number.size() - 2);
    } else if (number.ends_with("%")) {
        number.pop_back();
    }
    double value = 0;
    const bool negative = !number.empty() && number[0] == '-';
    if (!whole_text(negative ? number.substr(1) : number, value))
        throw refuse();
    if (negative)
        value = -value;
    // Full scale is the session's 32767, so that 5 % is its 1638.
    if (decibels) {
        if (!(value <= 0) || value < -120)
            throw refuse();
        return static_cast<int>(32767 * std::pow(10.0, value / 20));
    }
    if (negative || value > 100)
        throw refuse();
    // 5 % is a twentieth, exactly, as the session takes it.
    return value == 5 ? silence_threshold(32767) : static_cast<int>(32767 * value / 100);
}

Options parse_options(const std::vector<std::string>& args) {
    CLI::App app("", "gorblet");
    Options o;
    Typed t;
    describe(app, o, t);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        o.shortCircuit = app.help();
        return o;
    } catch (const CLI::CallForVersion&) {
        o.shortCircuit = std::string(version_text) + "\n";
        return o;
    } catch (const CLI::ParseError& e) {
        throw UsageError(usage_message(e));
    }
    for (const std::string& input : o.inputs)
        if (input.empty())
            throw UsageError("an input's name is empty");
    if (!t.length.empty())
        o.lengthSeconds = parse_seconds("--length", t.length, max_length_in_seconds);
    if (!t.intelligibility.empty())
        o.intelligibility = parse_whole("--intelligibility", t.intelligibility, 5, 12);
    if (!t.seed.empty())
        o.seed = parse_seed(t.seed);
    if (!t.fade.empty()) {
        double ms = 0;
        if (!whole_text(t.fade, ms) || ms < 0 || ms > 50)
            throw UsageError("--fade takes a number of milliseconds from 0 to 50, not " +
                             in_quotes(t.fade));
        o.fadeMs = ms;
    }
    if (!t.threshold.empty()) {
        o.threshold = parse_threshold(t.threshold);
        o.thresholdText = t.threshold;
    }
    if (!t.talkers.empty())
        o.talkers = parse_whole("--talkers", t.talkers, 1, 64);
    if (o.talkers > 0 && static_cast<std::size_t>(o.talkers) < o.inputs.size())
        throw UsageError("--talkers " + std::to_string(o.talkers) + " would leave " +
                         o.inputs[static_cast<std::size_t>(o.talkers)] +
                         " unheard; give at least one talker per input");
    if (!t.level.empty())
        o.levelDb = parse_number("--level", t.level, -60, 0, "a level in dBFS");
    if (!t.lufs.empty())
        o.lufs = parse_number("--lufs", t.lufs, -60, 0, "a loudness in LUFS");
    if (o.levelDb && o.lufs)
        throw UsageError("--level and --lufs set the same thing; give one of them");
    // Talkers mixed get a level of their own; one talker stays as it is.
    if (!o.levelDb && !o.lufs && talker_count(o) > 1)
        o.levelDb = -26;
    if (!t.spread.empty())
        o.spread = parse_number("--spread", t.spread, 0, 1, "a share of the stereo field");
    if (!t.loopFade.empty()) {
        o.loopFadeMs = parse_number("--loop-fade", t.loopFade, 1, 5000, "milliseconds");
        if (!o.loop)
            throw UsageError("--loop-fade is the crossfade of --loop, which is not given");
    }
    if (!t.rate.empty())
        o.rateHz = parse_whole("--rate", t.rate, 8000, 192000);
    if (!t.channels.empty())
        o.channels = parse_whole("--channels", t.channels, 1, 2);
    if (!t.bits.empty()) {
        if (t.bits != "16" && t.bits != "24" && t.bits != "32f")
            throw UsageError("--bits takes 16, 24 or 32f, not " + in_quotes(t.bits));
        o.bits = t.bits;
    }
    const std::string out = output_path(o);
    if (has_extension(out, ".flac") && o.bits == "32f")
        throw UsageError("--bits 32f cannot go into a FLAC file; take 16 or 24, or a .wav name");
    o.sync = !t.noSync;
    if (o.output.empty() && app.count("--output") > 0)
        throw UsageError("--output takes a file name, not an empty one");
    if (o.editList == "-")
        throw UsageError("--edit-list takes a file name; it cannot go to standard output");
    return o;
}

std::string output_path(const Options& options) {
    if (!options.output.empty())
        return options.output;
    const std::string& input = options.inputs.front();
    const auto slash = input.find_last_of("/\\");
    const auto dot = input.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? input.substr(0, dot) : input) + "_out.wav";
}

int talker_count(const Options& options) {
    return options.talkers > 0 ? options.talkers : static_cast<int>(options.inputs.size());
}

std::uint32_t talker_seed(std::uint32_t seed, int k) {
    return seed + static_cast<std::uint32_t>(k - 1) * 2654435769u;
}

std::string command_line_of(const Options& o, std::uint32_t seed) {
    std::string line = "gorblet";
    const auto arg = [&](const std::string& text) {
        const bool plain =
            !text.empty() &&
            text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_./%+=:,") == std::string::npos;
        if (plain) {
            line += " " + text;
            return;
        }
        std::string q = " '";
        for (const char c : text)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += q + "'";
    };
    arg("--seed");
    arg(std::to_string(seed));
    if (o.lengthSeconds) {
        arg("--length");
        arg(format_number(*o.lengthSeconds));
    }
    arg("--intelligibility");
    arg(std::to_string(o.intelligibility));
    arg("--fade");
    arg(format_number(o.fadeMs));
    arg("--threshold");
    arg(o.thresholdText);
    if (o.talkers > 0) {
        arg("--talkers");
        arg(std::to_string(o.talkers));
    }
    if (o.levelDb) {
        arg("--level");
        arg(format_number(*o.levelDb));
    }
    if (o.lufs) {
        arg("--lufs");
        arg(format_number(*o.lufs));
    }
    if (o.spread > 0) {
        arg("--spread");
        arg(format_number(o.spread));
    }
    if (o.loop) {
        arg("--loop");
        arg("--loop-fade");
        arg(format_number(o.loopFadeMs));
    }
    arg("--rate");
    arg(std::to_string(o.rateHz));
    arg("--channels");
    arg(std::to_string(o.channels));
    arg("--bits");
    arg(o.bits);
    arg("-o");
    arg(output_path(o));
    arg("--");
    for (const std::string& input : o.inputs)
        arg(input);
    return line;
}

std::string usage_text() {
    CLI::App app("", "gorblet");
    Options o;
    Typed t;
    describe(app, o, t);
    return app.help();
}
