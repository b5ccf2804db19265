// A batch from the command line: its rows are the very files of the same
// rows run one by one, a failing row is one line and the others are
// written, shards make the whole batch once between them, and a batch run
// again over its outputs rewrites nothing.

#include "cli_support.h"

#include "support/files.h"
#include "support/signals.h"
#include "support/wav_bytes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace e2e {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;
namespace ts = testsupport;

// Must divide by 3, since the shard test expects rows / 3 in each shard, and must stay below 100,
// since file names carry the row as two digits.
constexpr int rows = 30;
constexpr int failing = 13;          // reads an input that is missing
// A row with an empty seed cell draws with this plus its row number: row 1 with 1001, row 30 with
// 1030.
constexpr std::uint32_t seed = 1000; // the batch's

/// A row of the batch: its cells, in the order of `columns`.
const std::vector<std::string> columns = {"output", "inputs", "length",    "talkers", "seed",
                                          "bits",   "loop",   "edit_list", "channels"};

// Pads to two digits, so 4 gives "04". The shard test reads the row back from the first two
// characters of a file name, which needs this fixed width.
std::string number(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::map<std::string, std::string> cells(int n) {
    // Paths in the cells are relative to the folder of the batch's file, hence the "../" to reach
    // the recordings. The first entry is empty: rows 3, 6, 9 and so on take the input named on the
    // batch's command line.
    const std::string inputs[] = {"", "../a.wav;../b.wav", "../b.wav"};
    return {{"output", "out/" + number(n) + ".wav"},
            {"inputs", n == failing ? "../missing.wav" : inputs[n % 3]},
            {"length", n % 3 == 0   ? "1"
                       : n % 3 == 1 ? "1.5"
                                    : "2"},
            {"talkers", n % 4 == 0 ? "3" : ""},
            {"seed", n % 5 == 0 ? std::to_string(500 + n) : ""},
            {"bits", n % 6 == 0 ? "24" : ""},
            {"loop", n % 7 == 0 ? "1" : ""},
            {"edit_list", n == 4 ? "out/04.csv" : ""},
            {"channels", n % 2 == 1 ? "1" : ""}};
}

/// The command line of row `n` run alone, from the batch's folder's parent.
std::vector<std::string> alone(int n) {
    // Must mirror what batch() passes and what the cells say. The rate is the batch's, the seed is
    // worked out here as the batch should do it, and the files get "jobs/" in front because this
    // command runs one folder higher.
    const auto c = cells(n);
    std::vector<std::string> args = {
        "--seed",
        c.at("seed").empty() ? std::to_string(seed + static_cast<std::uint32_t>(n)) : c.at("seed"),
        "--rate",
        "16000",
        "-o",
        "jobs/" + c.at("output"),
        "-l",
        c.at("length")};
    // These columns are spelt as their options are, so the name can be used directly. An empty
    // cell must give no option at all, not an option with an empty value.
    for (const char* option : {"talkers", "bits", "channels"})
        if (!c.at(option).empty())
            args.insert(args.end(), {std::string("--") + option, c.at(option)});
    if (!c.at("loop").empty())
        args.push_back("--loop");
    if (!c.at("edit_list").empty())
        args.insert(args.end(), {"--edit-list", "jobs/" + c.at("edit_list")});
    // Ends the options: what follows is input names only, so a further option has to go in at the
    // front.
    args.push_back("--");
    // The fallback input belongs to the command line and not to the batch's file, so it gets no
    // "jobs/".
    if (c.at("inputs").empty())
        args.push_back("a.wav");
    // Splits the cell at each semicolon. For "../a.wav;../b.wav" the first find gives 8, so
    // characters 0 to 7 are the first name and the search goes on at 9. The second find gives
    // npos, for which substr takes all that is left, and the loop ends. An empty cell never enters
    // it.
    for (std::size_t at = 0; !c.at("inputs").empty();) {
        const std::size_t end = c.at("inputs").find(';', at);
        args.push_back("jobs/" + c.at("inputs").substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return args;
}

struct Jobs {
    std::string name;
    std::string jobs; ///< -j of every batch
};

// googletest builds the fixture anew for every test and parameter, so each starts with its own
// folder, the same recordings and an empty jobs/out. No missing.wav is written, which is what
// makes the failing row fail.
class Batch : public ::testing::TestWithParam<Jobs> {
protected:
    Batch() {
        ts::write_file(dir.path() / "a.wav", talk());
        ts::write_bytes(dir.path() / "b.wav", ts::canonical(ts::pcm16(ts::speech_like(12, 2))));
        fs::create_directories(dir.path() / "jobs/out");
        std::string csv;
        for (const std::string& column : columns)
            csv += (csv.empty() ? "" : ",") + column;
        // Lines end in CRLF and the file begins with a UTF-8 byte order mark. Both must be kept
        // out of the cells: a mark left in the header would spoil the name of the first column,
        // and a carriage return that of the last.
        csv += "\r\n";
        for (int n = 1; n <= rows; ++n) {
            const auto c = cells(n);
            std::string line;
            for (const std::string& column : columns) {
                // Some cells quoted, as a spreadsheet writes them.
                const std::string cell = n % 8 == 0 ? "\"" + c.at(column) + "\"" : c.at(column);
                // Finds the first column by its address, which works only while the loop variable
                // is a reference into columns. With a copy, the line would begin with a comma and
                // every cell would move one column on.
                line += (&column == &columns.front() ? "" : ",") + cell;
            }
            csv += line + "\r\n";
        }
        ts::write_file(dir.path() / "jobs/jobs.csv", "\xEF\xBB\xBF" + csv);
    }

    // The extra arguments come after the input, so options have to be accepted there too. The
    // a.wav serves the rows whose inputs cell is empty.
    RunResult batch(std::vector<std::string> more = {}) const {
        std::vector<std::string> args = {"--seed",  std::to_string(seed), "--rate", "16000",
                                         "--batch", "jobs/jobs.csv",      "a.wav"};
        args.insert(args.end(), more.begin(), more.end());
        return cli(dir.path(), args);
    }
    /// The outputs in the batch's folder, by name, with their bytes.
    std::map<std::string, std::string> outputs() const {
        std::map<std::string, std::string> files;
        // Reads every name in the folder as a file, so a test that puts a folder in there has to
        // take it out before calling this.
        for (const std::string& name : ts::list_dir(dir.path() / "jobs/out"))
            files[name] = ts::read_file(dir.path() / "jobs/out" / name);
        return files;
    }

    ts::ScratchFolder dir;
};

// Only a count of exactly one takes the singular: summary(1, 28, 1) reads "1 row written, 28
// skipped, 1 failed", and none written reads "0 rows".
std::string summary(int written, int skipped, int failed) {
    return "gorblet: " + std::to_string(written) + (written == 1 ? " row" : " rows") +
           " written, " + std::to_string(skipped) + " skipped, " + std::to_string(failed) +
           " failed\n";
}

const std::string failure = "gorblet: jobs/jobs.csv:" + std::to_string(failing + 1) +
                            ": cannot open jobs/../missing.wav: No such file or directory\n";

TEST_P(Batch, EveryRowIsTheFileOfTheSameRowRunAlone) {
    const RunResult r = batch();
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, failure + summary(rows - 1, 0, 1));
    const auto made = outputs();
    // The 29 rows that succeed and 04.csv add up to 30, the same as the number of rows. A second
    // failing row or edit list would change this sum.
    EXPECT_EQ(made.size(), static_cast<std::size_t>(rows)); // and one edit list
    // The single runs write to the same paths as the batch. With the batch's files moved away, the
    // comparison below sees only what the single runs made, and a file they left out cannot be
    // hidden by the batch's.
    fs::rename(dir.path() / "jobs/out", dir.path() / "batch");
    fs::create_directories(dir.path() / "jobs/out");
    for (int n = 1; n <= rows; ++n) {
        if (n == failing)
            continue;
        SCOPED_TRACE("row " + std::to_string(n));
        expect_success(cli(dir.path(), alone(n)));
    }
    // Compares the names as well as the bytes, so a file too many or too few fails it too.
    EXPECT_EQ(outputs(), made);
}

TEST_P(Batch, ReportsEveryRowOnALineInRowOrder) {
    const RunResult r = batch({"-q", "--report", "all.jsonl"});
    EXPECT_EQ(r.exit_status, 1);
    std::string expected;
    for (int n = 1; n <= rows; ++n) {
        if (n == failing) {
            expected += "{\"row\":13,\"line\":14,\"error\":\"cannot open jobs/../missing.wav: "
                        "No such file or directory\"}\n";
            continue;
        }
        std::vector<std::string> args = alone(n);
        // Goes in at the front, because after the "--" that alone() adds it would be taken for an
        // input.
        args.insert(args.begin(), {"--report", "one.jsonl"});
        expect_success(cli(dir.path(), args));
        // Read after each run, since the next one writes to the same name. The batch's line for a
        // written row must equal, byte for byte, the report of that row run alone.
        expected += ts::read_file(dir.path() / "one.jsonl");
    }
    EXPECT_EQ(ts::read_file(dir.path() / "all.jsonl"), expected);
}

TEST_P(Batch, ShardsMakeTheWholeBatchOnceBetweenThem) {
    ASSERT_EQ(batch({"-q"}).exit_status, 1);
    const auto whole = outputs();
    // The whole batch's files are kept in memory only. The folder is emptied so that what turns up
    // in it next comes from the shards.
    fs::remove_all(dir.path() / "jobs/out");
    fs::create_directories(dir.path() / "jobs/out");
    std::map<std::string, std::string> made;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("shard " + std::to_string(k));
        const RunResult r = batch({"--shard", std::to_string(k) + "/3", "-j", "2"});
        // Rows k, k + 3, ...: the failing row 13 is the first shard's.
        const int taken = rows / 3;
        // Each shard takes 10 of the 30 rows. The first has rows 1, 4, 7, 10, 13 and on to 28, so
        // it writes 9, fails 1 and exits with 1; the other two write 10 and exit with 0.
        EXPECT_EQ(r.exit_status, k == 1 ? 1 : 0);
        EXPECT_EQ(r.err, k == 1 ? failure + summary(taken - 1, 0, 1) : summary(taken, 0, 0));
        // The folder is not emptied between shards, so only names not seen before belong to this
        // one. 04.csv counts for row 4, and (4 - 1) % 3 + 1 puts it in shard 1.
        for (const auto& [name, bytes] : outputs())
            if (!made.contains(name)) {
                const int n = std::stoi(name.substr(0, 2));
                EXPECT_EQ((n - 1) % 3 + 1, k) << name;
                made[name] = bytes;
            }
    }
    // Holds only if a row's seed comes from its place in the whole file. Counted within the shard,
    // row 2 would be the first of shard 2 and draw with 1001 instead of 1002.
    EXPECT_EQ(made, whole);
}

TEST_P(Batch, RunAgainWithSkipExistingRewritesNothing) {
    ASSERT_EQ(batch({"-q"}).exit_status, 1);
    const auto before = outputs();
    // A row made again has the same bytes, as its seed is fixed, so contents cannot tell a skipped
    // row from a rewritten one. A new file that takes the place of the old has another inode.
    std::map<std::string, ino_t> inodes;
    for (const auto& [name, bytes] : before) {
        // The word struct is needed, since stat is also the name of the function called below.
        struct stat info {};
        ASSERT_EQ(stat((dir.path() / "jobs/out" / name).c_str(), &info), 0);
        inodes[name] = info.st_ino;
    }
    RunResult r = batch({"--skip-existing"});
    EXPECT_EQ(r.exit_status, 1);
    // The failing row left no output, so it is not skipped but tried again, and the exit status
    // stays 1.
    EXPECT_EQ(r.err, failure + summary(0, rows - 1, 1));
    for (const auto& [name, inode] : inodes) {
        struct stat info {};
        ASSERT_EQ(stat((dir.path() / "jobs/out" / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_ino, inode) << name << " was written again";
    }
    // A batch cut short is finished so.
    fs::remove(dir.path() / "jobs/out/07.wav");
    r = batch({"--skip-existing"});
    // Only row 7 is made again: 1 written, 28 skipped and row 13 failed.
    EXPECT_EQ(r.err, failure + summary(1, rows - 2, 1));
    EXPECT_EQ(outputs(), before);
    // Finished is every file of the row there, none of them empty: an
    // output cut short, a lost edit list or a folder in a file's place is
    // made again.
    ts::write_file(dir.path() / "jobs/out/07.wav", "");
    // The output 04.wav is still there; the missing list alone must be enough to have row 4 made
    // again.
    fs::remove(dir.path() / "jobs/out/04.csv");
    fs::remove(dir.path() / "jobs/out/10.wav");
    fs::create_directory(dir.path() / "jobs/out/10.wav");
    r = batch({"--skip-existing"});
    EXPECT_EQ(r.err, "gorblet: jobs/jobs.csv:11: cannot write jobs/out/10.wav: Is a directory\n" +
                         failure + summary(2, rows - 4, 2));
    fs::remove(dir.path() / "jobs/out/10.wav");
    auto made = outputs();
    // Row 10 could not be written, so its earlier bytes are put in for the comparison. All other
    // files must be as they were after the first run.
    made["10.wav"] = before.at("10.wav");
    EXPECT_EQ(made, before);
}

TEST_P(Batch, RefusesARowOntoTheFilesOfAnotherAndWritesTheRest) {
    // Rows 1 and 6 are good. Row 2 repeats an output, row 3 an edit list, row 4 has a bad talkers
    // cell and row 5 a field too many. The first row to claim a file keeps it, and the later one
    // is refused.
    ts::write_file(dir.path() / "jobs/twice.csv", "output,edit_list,talkers\n"
                                                  "one.wav,one.csv,1\n"
                                                  "one.wav,,1\n"
                                                  "two.wav,one.csv,1\n"
                                                  "three.wav,,x\n"
                                                  "four.wav,,1,5\n"
                                                  "five.wav,,1\n");
    const RunResult r = cli(
        dir.path(), {"--batch", "jobs/twice.csv", "-q", "-l", "1", "-j", GetParam().jobs, "a.wav"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "gorblet: jobs/twice.csv:3: row 1 writes jobs/one.wav too\n"
                     "gorblet: jobs/twice.csv:4: row 1 writes jobs/one.csv too\n"
                     "gorblet: jobs/twice.csv:5: --talkers takes a whole number from 1 to 256, "
                     "not 'x'\n"
                     "gorblet: jobs/twice.csv:6: 4 fields where the header has 3\n" +
                         summary(2, 0, 4));
    // There is no two.wav: a row refused for its edit list does not write its output either.
    EXPECT_EQ(ts::list_dir(dir.path() / "jobs"),
              (std::vector<std::string>{"five.wav", "jobs.csv", "one.csv", "one.wav", "out",
                                        "twice.csv"}));
}

TEST_P(Batch, RefusesAFileThatNamesNoOptionBeforeAnyRow) {
    ts::write_file(dir.path() / "jobs/bad.csv", "output,colour\nx.wav,red\n");
    RunResult r = cli(dir.path(), {"--batch", "jobs/bad.csv", "a.wav"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_THAT(r.err, HasSubstr("gorblet: jobs/bad.csv:1: unknown column colour\n"));
    // Here the header is good and the fault is in a row, yet the status is 2: an open quote
    // refuses the whole file, while a wrong number of fields fails only its own row.
    ts::write_file(dir.path() / "jobs/bad.csv", "output\n\"x.wav\n");
    r = cli(dir.path(), {"--batch", "jobs/bad.csv", "a.wav"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_THAT(r.err, HasSubstr("gorblet: jobs/bad.csv:2: a quoted field is not closed\n"));
    EXPECT_EQ(ts::list_dir(dir.path() / "jobs"),
              (std::vector<std::string>{"bad.csv", "jobs.csv", "out"}));
    EXPECT_TRUE(ts::list_dir(dir.path() / "jobs/out").empty());
}

// A row is refused before any work when any of its files (the side files
// and stems too) lands on another row's files or inputs, on an input of its
// own, or on the batch's file or report; a batch's report that would land on
// an input or on the batch's file refuses the whole batch. The files in the
// way are left as they were.
TEST(Batch, RefusesFilesThatCrossAnotherRowsOrTheBatchsOwn) {
    // TEST builds on ::testing::Test and not on the fixture of the same name, so there is no
    // parameter here and the folder and its files have to be made by hand.
    ts::ScratchFolder dir;
    const std::string a = talk();
    ts::write_file(dir.path() / "a.wav", a);
    fs::create_directories(dir.path() / "jobs/s");
    struct Case {
        const char* name;
        // A std::string, because one case holds a NUL byte at which a C string would end. Its
        // length is given by hand: 7 for the header line, 8 for keep.wav, 1 for the NUL, 4 for
        // .new and 1 for the newline make 21.
        std::string csv;
        std::vector<std::string> args;
        int exit_status;
        std::string message;
    };
    const std::vector<std::string> quick = {"-q", "--seed", "1", "-l", "1"};
    const std::vector<std::string> onto = {"-q", "--seed", "1", "--onto", "a.wav", "--snr", "0"};
    // Takes its first list by value, so the shared lists stay as they are from case to case.
    const auto plus = [](std::vector<std::string> args, std::vector<std::string> more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Case cases[] = {
        {"the batch's report onto an input", "output\nx.wav\n", plus(quick, {"--report", "a.wav"}),
         1, "gorblet: cannot write the report a.wav: it is the input a.wav of row 1\n"},
        {"the batch's report onto its file", "output\nx.wav\n",
         plus(quick, {"--report", "jobs/k.csv"}), 1,
         "gorblet: cannot write the report jobs/k.csv: it is the batch's file\n"},
        {"an output onto the batch's file", "output\nk.csv\n", plus(quick, {"--format", "wav"}), 1,
         "gorblet: jobs/k.csv:2: cannot write jobs/k.csv: it is the batch's file jobs/k.csv\n"},
        {"an edit list onto the batch's report", "output,edit_list\nx.wav,../all.jsonl\n",
         plus(quick, {"--report", "all.jsonl"}), 1,
         "gorblet: jobs/k.csv:2: cannot write jobs/../all.jsonl: it is the batch's report\n"},
        {"a row's noise onto another row's output", "output,noise_out\none.wav,\ntwo.wav,one.wav\n",
         onto, 1, "gorblet: jobs/k.csv:3: row 1 writes jobs/one.wav too\n"},
        {"the command line's noise for every row", "output\none.wav\ntwo.wav\n",
         plus(onto, {"--noise-out", "n.wav"}), 1,
         "gorblet: jobs/k.csv:3: row 1 writes n.wav too\n"},
        {"a stem onto another row's output", "output,stems\ns/talker_01.wav,\ntwo.wav,s\n", quick,
         1, "gorblet: jobs/k.csv:3: row 1 writes jobs/s/talker_01.wav too\n"},
        {"an output onto a later row's input", "output,inputs\n../b.wav,../a.wav\nc.wav,../b.wav\n",
         quick, 1, "gorblet: jobs/k.csv:2: cannot write jobs/../b.wav: it is an input of row 2\n"},
        {"an output onto its own input", "output,inputs\n../a.wav,../a.wav\n", quick, 1,
         "gorblet: jobs/k.csv:2: jobs/../a.wav is an input of the row itself; gorblet never "
         "writes over its input\n"},
        {"a NUL byte in a name", std::string("output\nkeep.wav\0.new\n", 21), quick, 1,
         "gorblet: jobs/k.csv:2: column output holds a NUL byte, which no setting or name may\n"},
        {"one column spelt two ways", "output,lead_in,lead-in\nx.wav,1,2\n", onto, 2,
         "gorblet: jobs/k.csv:1: columns lead_in and lead-in name the same option\n"},
    };
    // All cases share one folder, so the files a case may harm are written again before each. Only
    // a.wav is written once, and it must last through all of them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ts::write_file(dir.path() / "jobs/k.csv", c.csv);
        // A name cut off at its NUL byte would be keep.wav, so this file would be overwritten if
        // the row were not refused.
        ts::write_file(dir.path() / "jobs/keep.wav", "keep");
        ts::write_file(dir.path() / "b.wav", "b");
        const RunResult r = cli(dir.path(), plus(c.args, {"--batch", "jobs/k.csv", "a.wav"}));
        EXPECT_EQ(r.exit_status, c.exit_status);
        // Looks for the message within the output, since other rows of the same case may add lines
        // of their own and a summary follows.
        EXPECT_THAT(r.err, HasSubstr(c.message));
        // Compared inside EXPECT_TRUE, so that a failure does not print two whole recordings.
        EXPECT_TRUE(ts::read_file(dir.path() / "a.wav") == a);
        EXPECT_EQ(ts::read_file(dir.path() / "b.wav"), "b");
        EXPECT_EQ(ts::read_file(dir.path() / "jobs/k.csv"), c.csv);
        EXPECT_EQ(ts::read_file(dir.path() / "jobs/keep.wav"), "keep");
        // Keeps a report from one case out of the next. Removing a file that is not there is no
        // error for fs::remove.
        fs::remove(dir.path() / "all.jsonl");
    }
}

// Rows one at a time, each mixed on threads, and rows side by side.
INSTANTIATE_TEST_SUITE_P(Babble, Batch,
                         ::testing::Values(Jobs{"one job", "1"}, Jobs{"four jobs", "4"}), ByName());

} // namespace
} // namespace e2e

namespace e2e {
namespace {

// The fault: every row whose folder did not exist yet failed, and a report
// after a resume held only the rows of the last run.
TEST(Batch, MakesTheMissingFoldersOfARowAndReportsEveryRowOfAResume) {
    ts::ScratchFolder dir;
    ts::write_file(dir.path() / "a.wav", talk());
    fs::create_directory(dir.path() / "jobs");
    // Row 1 needs one new folder, row 2 a nested one and another for its edit list. Row 3 steps
    // back with ".." out of a folder that does not exist, which is refused.
    ts::write_file(dir.path() / "jobs/k.csv", "output,edit_list,seed\n"
                                              "noisy/0001.wav,,1\n"
                                              "noisy/deep/0002.wav,lists/0002.csv,2\n"
                                              "../jobs/gone/../made/0003.wav,,3\n");
    const std::vector<std::string> run = {"-q",         "-l",       "1",         "--batch",
                                          "jobs/k.csv", "--report", "all.jsonl", "a.wav"};
    RunResult r = cli(dir.path(), run);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_THAT(r.err, HasSubstr("jobs/k.csv:4: cannot make the folder jobs/../jobs/gone/.. for "
                                 "jobs/../jobs/gone/../made/0003.wav: its path goes through .."));
    for (const char* made :
         {"jobs/noisy/0001.wav", "jobs/noisy/deep/0002.wav", "jobs/lists/0002.csv"})
        EXPECT_TRUE(fs::is_regular_file(dir.path() / made)) << made;
    // The refusal must come before any folder is made, so not even the first part of the path is
    // left behind.
    EXPECT_FALSE(fs::exists(dir.path() / "jobs/gone"));

    // Resumed: the rows made are skipped, with the frames of their files,
    // and the failed one fails again, each on its line in row order.
    std::vector<std::string> resume = run;
    resume.insert(resume.begin(), "--skip-existing");
    r = cli(dir.path(), resume);
    EXPECT_EQ(r.exit_status, 1);
    // The report holds just these three lines, so the second run replaces the first one's report
    // and does not add to it. The 44100 frames are the one second of -l at 44100 Hz, as no --rate
    // is given.
    EXPECT_EQ(ts::read_file(dir.path() / "all.jsonl"),
              "{\"row\":1,\"line\":2,\"skipped\":\"jobs/noisy/0001.wav\",\"frames\":44100}\n"
              "{\"row\":2,\"line\":3,\"skipped\":\"jobs/noisy/deep/0002.wav\",\"frames\":44100}\n"
              "{\"row\":3,\"line\":4,\"error\":\"cannot make the folder jobs/../jobs/gone/.. for "
              "jobs/../jobs/gone/../made/0003.wav: its path goes through ..\"}\n");
}

} // namespace
} // namespace e2e
