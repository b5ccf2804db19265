// A batch's file and rows read in process: CSV as RFC 4180 has it, its
// mistakes with their lines, and a row's cells put on top of the command
// line through the options table.

#include "app/csv.h"
#include "app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace gorblet::app;

namespace {

using ::testing::HasSubstr;
using Fields = std::vector<std::string>;

// A text and what read_csv should make of it. lines[i] is the line, counted from 1, on which
// records[i] starts, so both vectors must have the same length.
struct CsvCase {
    const char* name;
    std::string text;
    std::vector<Fields> records;
    std::vector<int> lines;
};

TEST(BatchCsv, ReadsRecordsAsRfc4180HasThem) {
    const CsvCase cases[] = {
        {"plain, no line end at the end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"CR LF line ends", "a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}, {1, 2}},
        {"a byte order mark", "\xEF\xBB\xBFoutput\nx.wav\n", {{"output"}, {"x.wav"}}, {1, 2}},
        {"empty fields", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}, {1, 2}},
        {"quoted comma and doubled quote",
         "a,b\n\"x,y\",\"say \"\"hi\"\"\"\n",
         {{"a", "b"}, {"x,y", "say \"hi\""}},
         {1, 2}},
        {"a line end in quotes counts for the next record's line",
         "a\n\"one\ntwo\"\nthree\n",
         {{"a"}, {"one\ntwo"}, {"three"}},
         {1, 2, 4}},
        {"empty lines are no records", "a\n\n1\n\n", {{"a"}, {"1"}}, {1, 3}},
        {"an empty quoted field", "a,b\n\"\",x\n", {{"a", "b"}, {"", "x"}}, {1, 2}},
        {"spaces are kept", "a\n 1 \n", {{"a"}, {" 1 "}}, {1, 2}},
        {"nothing at all", "", {}, {}},
    };
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<CsvRecord> records = read_csv(c.text);
        // Fatal, unlike the checks below, because the loop indexes the expected vectors by the
        // number of records read. A surplus record would otherwise read past their end.
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].fields, c.records[i]);
            EXPECT_EQ(records[i].line, c.lines[i]);
        }
    }
}

TEST(BatchCsv, RefusesWhatIsNoCsvNamingTheLine) {
    const struct {
        std::string text;
        int line;
        const char* message;
    } cases[] = {
        {"a\n\"open\n\nstill", 2, "a quoted field is not closed"},
        {"a\n\"x\"y\n", 2, "text after the closing quote"},
        {"a\nx\"y\n", 2, "a quote inside a field that is not quoted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read_csv(c.text);
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test in GoogleTest itself.
            ADD_FAILURE() << "read";
        } catch (const CsvError& e) {
            EXPECT_EQ(e.line(), c.line);
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
}

// The command line the rows start from. Its length, loop and input are there to be kept or
// overridden by cells.
const std::vector<std::string> command = {"--batch", "jobs.csv", "-l", "5", "--loop", "a.wav"};

TEST(BatchRows, PutTheirCellsOnTopOfTheCommandLine) {
    // Empty cells leave the command line's value alone: length stays 5 rather than becoming 0.
    const Options kept = parse_row(command, {{"length", ""}, {"talkers", ""}}, "jobs/");
    EXPECT_EQ(kept.request.length_seconds, 5);
    EXPECT_TRUE(kept.request.streaming->loop);
    // The command line's inputs are the working folder's.
    EXPECT_EQ(kept.request.inputs, Fields{"a.wav"});

    // Built from the current folder so that it is absolute on whatever platform runs the test.
    const std::string absolute = (std::filesystem::current_path() / "y.wav").string();
    // The last argument is the folder put before relative paths in cells. The absolute path and
    // the "-" among the inputs must come through without it.
    const Options row = parse_row(command,
                                  {{"length", "2.5"},
                                   {"loop", "0"},
                                   {"inputs", "x.wav;" + absolute + ";-"},
                                   {"output", "out/o.flac"},
                                   {"edit-list", "o.csv"},
                                   {"seed", "7"},
                                   {"spread", "0.5"}},
                                  "jobs/");
    EXPECT_EQ(row.request.length_seconds, 2.5);
    EXPECT_FALSE(row.request.streaming->loop);
    // The cell replaces the command line's a.wav instead of adding to it.
    EXPECT_EQ(row.request.inputs, (Fields{"jobs/x.wav", absolute, "-"}));
    EXPECT_EQ(row.request.output, "jobs/out/o.flac");
    EXPECT_EQ(row.request.streaming->sides.edit_list, "jobs/o.csv");
    EXPECT_EQ(row.seed, 7u);
    EXPECT_EQ(row.request.streaming->render.spread, 0.5);

    // Any option of the table is a column, those of a target under the
    // babble too, each checked with the others of its row.
    const Options onto = parse_row({"--batch", "j.csv", "a.wav"},
                                   {{"onto", "t.wav"}, {"snr", "-5"}, {"lead_in", "0.5"}}, "jobs/");
    EXPECT_EQ(onto.request.streaming->target.path, "jobs/t.wav");
    EXPECT_EQ(onto.request.streaming->target.snr_db, -5);
    EXPECT_EQ(onto.request.streaming->target.lead_in_seconds, 0.5);

    // This command line has no --loop, so the true can only come from the cell.
    EXPECT_TRUE(
        parse_row({"--batch", "j.csv", "a.wav"}, {{"loop", "yes"}}, "").request.streaming->loop);
    // A value starting with a dash is a value.
    EXPECT_EQ(parse_row(command, {{"level", "-20"}}, "").request.streaming->level.rms_db, -20);
}

TEST(BatchRows, AreRefusedAsTheCommandLineWouldBe) {
    // Some refusals arise only from the combination: the cell loop=0 turns off the command line's
    // --loop, which leaves loop_fade without the option it belongs to. The trailing semicolon in
    // "a.wav;" makes a second, empty input name.
    const struct {
        std::vector<Setting> settings;
        const char* message;
    } cases[] = {
        {{{"talkers", "x"}}, "--talkers takes a whole number from 1 to 256, not 'x'"},
        {{{"loop", "maybe"}}, "column loop takes 1 or 0, not 'maybe'"},
        {{{"inputs", "a.wav;"}}, "an input's name is empty"},
        {{{"loop", "0"}, {"loop_fade", "100"}}, "--loop-fade is the crossfade of --loop"},
        {{{"level", "-20"}, {"lufs", "-23"}}, "--level and --lufs set the same thing"},
        {{{"colour", "red"}}, "unknown column colour"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            parse_row(command, c.settings, "");
            ADD_FAILURE() << "taken";
        } catch (const UsageError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    // A batch needs no input of its own; each row needs one.
    EXPECT_NO_THROW(parse_options({"--batch", "jobs.csv"}));
    // Neither the command line nor the row names an input here, so the row is refused although its
    // only cell is valid.
    EXPECT_THROW(parse_row({"--batch", "jobs.csv"}, {{"length", "1"}}, ""), UsageError);
}

TEST(BatchRows, TakeAColumnForEveryOptionOfARunAndNoOther) {
    // Names are taken with an underscore or a hyphen, as the two spellings of edit_list show.
    EXPECT_NO_THROW(check_columns({"output", "inputs", "length", "talkers", "seed", "level", "rate",
                                   "channels", "bits", "edit_list", "edit-list", "loop_fade",
                                   "no_sync", "intelligibility", "threshold"}));
    // Checked one at a time, since in a single list the first refusal would hide whether the
    // others are refused.
    for (const char* column : {"jobs", "shard", "batch", "skip_existing"}) {
        SCOPED_TRACE(column);
        EXPECT_THROW(check_columns({column}), UsageError);
    }
    // A valid column beside it does not excuse an empty name.
    EXPECT_THROW(check_columns({"output", ""}), UsageError);
    try {
        check_columns({"output", "help"});
        ADD_FAILURE() << "taken";
    } catch (const UsageError& e) {
        // Compares the whole message, where the row tests only look for a part of it.
        EXPECT_STREQ(e.what(), "unknown column help");
    }
}

} // namespace
