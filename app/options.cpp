#include "app/options.h"

#include "app/option_checks.h"
#include "app/option_rows.h"
#include "app/option_table.h"
#include "app/settings.h"
#include "audio/escape.h"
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

// GORBLET_VERSION must be a string literal set by the build, since the two are joined as adjacent
// literals.
constexpr const char* version_text = "gorblet " GORBLET_VERSION;

/// `text` wrapped at 79 columns, every line indented by `indent`.
std::string wrap(const std::string& text, std::size_t indent) {
    // Each line of the text is wrapped by itself, so a newline in a description is kept while runs
    // of spaces shrink to one. An empty text gives an empty result.
    std::string out;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        std::istringstream words(paragraph);
        std::string word;
        std::string line;
        while (words >> word) {
            // The 1 is the space before the word: with an indent of 6 and 70 characters on the
            // line, a word of 2 just fits (79) and one of 3 starts a new line. A word too long for
            // any line is left whole, and the test for an empty line avoids a blank one before it.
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
        // CLI11 joins the names with bare commas. The search resumes two characters on, past the
        // comma and space just written, or it would find the same comma forever.
        for (std::size_t at = name.find(','); at != std::string::npos; at = name.find(',', at + 2))
            name.replace(at, 1, ", ");
        // A flag has type size 0 and so shows no value name.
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

void describe(CLI::App& app, const std::vector<Row>& rows) {
    app.formatter(std::make_shared<HelpFormatter>());
    app.description("Turns recordings of speech into a scrambled babble: removes the pauses, "
                    "then stitches short random pieces of the remaining speech into a new file.\n"
                    "Without arguments, gorblet asks for its settings at the console instead.");
    // Must precede the declarations below, because CLI11 copies these defaults into an option when
    // it is added. With it, --fade 3 --fade 10 gives 10 instead of an error.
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
        // Every word after this one is an input, whose name may well contain an equals sign.
        if (word == "--")
            return;
        const auto equals = word.find('=');
        if (!word.starts_with("--") || equals == std::string::npos)
            continue;
        const std::string name = word.substr(0, equals);
        const CLI::Option* option = app.get_option_no_throw(name);
        // Unknown names are left for the parse itself to report.
        if (option == nullptr)
            continue;
        if (option->get_items_expected_max() == 0)
            throw UsageError(name + " takes no value");
        // In --output= the sign is at 8 and the size is 9, so nothing follows it.
        if (equals + 1 == word.size())
            throw UsageError(name + " needs a value");
    }
}

/// A CLI11 message made into one of ours.
std::string usage_message(const CLI::ParseError& e) {
    const std::string what = e.what();
    const auto colon = what.find(": ");
    // Drops only the first colon: "--intelligibility: takes a whole number from 5 to 12, not '13'"
    // loses it after the name, and a colon inside the quoted value stays.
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
    // Compares with underscores, so callers replace the dashes first.
    return column == "batch" || column == "jobs" || column == "skip_existing" || column == "shard";
}

// Accepts loop-fade and loop_fade alike. Null means either an unknown column or one of the whole
// batch, and the pointer is valid only as long as `rows`.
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
    // Plain joining: a folder that is not empty must end with its separator.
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
        // An empty cell leaves the command line's value in force.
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
            // Name and value form one word, so that a value such as -26 cannot be taken for an
            // option.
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
    // CLI11 takes a vector of words last first. The check for equals signs needs them in their
    // given order, to stop at "--".
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        refuse_equals(app, words);
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Help and version are ParseErrors too, so they must be caught before the general handler
        // turns them into usage errors.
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
    const std::vector<Row> rows = option_table(o);
    for (const Row& row : rows)
        if (row.preset)
            row.preset();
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
    check_options(o, given);
    return o;
}

} // namespace

Options parse_options(const std::vector<std::string>& args) {
    return parse(args, nullptr, "");
}

// Parses `args` afresh for the row, so nothing carries over from one row to the next.
Options parse_row(const std::vector<std::string>& args, const std::vector<Setting>& settings,
                  const std::string& folder) {
    return parse(args, &settings, folder);
}

namespace {

/// The row of `rows` that `column` names and a row may set. Throws
/// UsageError.
const Row& settable_row(const std::vector<Row>& rows, const std::string& column) {
    const Row* row = row_of(rows, column);
    if (row == nullptr || !row->set)
        throw UsageError("unknown option --" + column);
    return *row;
}

/// The table bound to options of this thread's own, set back to the
/// defaults: making the table costs more than setting up a babble in
/// memory, which the Python module does many times a second on each
/// thread. The rows refer to the fields of `o`, which assigning anew
/// leaves where they are.
struct BoundTable {
    Options o;
    const std::vector<Row> rows = option_table(o);
};

BoundTable& fresh_table() {
    thread_local BoundTable table;
    table.o = Options{};
    return table;
}

} // namespace

Options options_of(const std::vector<Setting>& settings, const std::vector<std::string>& inputs) {
    BoundTable& table = fresh_table();
    Options& o = table.o;
    const std::vector<Row>& rows = table.rows;
    for (const Row& row : rows)
        if (row.preset)
            row.preset();
    std::vector<std::string> given;
    for (const Setting& setting : settings) {
        const Row& row = settable_row(rows, setting.column);
        const std::string refused = row.set(setting.text);
        if (!refused.empty())
            throw UsageError(row.name + " " + refused);
        given.push_back(row.name);
    }
    o.request.inputs = inputs;
    check_options(o, [&given](const std::string& name) {
        return std::find(given.begin(), given.end(), name) != given.end();
    });
    return o;
}

std::string refusal(const std::string& column, const std::string& text) {
    return settable_row(fresh_table().rows, column).set(text);
}

void check_columns(const std::vector<std::string>& columns) {
    Options o;
    const std::vector<Row> rows = option_table(o);
    for (const std::string& column : columns) {
        std::string name = column;
        std::replace(name.begin(), name.end(), '-', '_');
        // Tested before row_of, which would make these look like unknown columns.
        if (batch_wide(name))
            throw UsageError("column " + column +
                             " is an option of the whole batch; give it on the command line");
        if (column.empty())
            throw UsageError("a column without a name");
        if (row_of(rows, column) == nullptr)
            throw UsageError("unknown column " + column);
    }
}

// Without an output name there must be at least one input. Only the input's last extension is
// replaced: a/talk.flac gives a/talk_out.wav, while the dot in dir.d/take belongs to the folder
// and gives dir.d/take_out.wav.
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
    const int talkers = run.streaming->render.talkers;
    return talkers > 0 ? talkers : static_cast<int>(run.inputs.size());
}

// Works on a copy with the seed and output name filled in, so the line depends on neither the
// clock nor the default name.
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
