/*
 * Runs gorblet for the command-line tests and turns what it writes into values they can compare. A
 * test puts the bytes of talk() in a folder, calls cli there, hands the result to expect_success,
 * then decodes the sound with wav_values or the edit list with read_edit_list, whose rows
 * tiling_rows narrows to one talker. Nothing is kept between calls, so an output must be read
 * before a later run writes over it.
 */
#include "cli_support.h"

#include "support/files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

namespace e2e {

namespace ts = testsupport;

RunResult cli(const std::filesystem::path& dir, std::vector<std::string> args, RunOptions options) {
    options.args = std::move(args);
    return run_gorblet(dir, "", options);
}

std::vector<std::int16_t> wav_values(const std::string& wav) {
    std::vector<std::int16_t> values;
    const auto u32 = [&wav](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(wav[at + static_cast<std::size_t>(i)]);
        return v;
    };
    // The data chunk alone: the chunks after it say what the file is.
    std::size_t start = 44;
    std::size_t end = wav.size();
    // A step is 8 bytes of id and size, the body, and a pad byte after an odd body: a 5-byte chunk
    // at 12 puts the next at 12 + 8 + 5 + 1 = 26.
    for (std::size_t at = 12; at + 8 <= wav.size(); at += 8 + u32(at + 4) + u32(at + 4) % 2) {
        if (wav.compare(at, 4, "data") == 0) {
            start = at + 8;
            end = std::min<std::size_t>(wav.size(), start + u32(at + 4));
            break;
        }
    }
    for (std::size_t at = start; at + 2 <= end; at += 2)
        values.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(wav[at]) |
                                                   static_cast<unsigned char>(wav[at + 1]) << 8));
    return values;
}

std::string talk() {
    return ts::read_file(ts::source_dir() / "examples" / "talk.wav");
}

EditList read_edit_list(const std::filesystem::path& path) {
    EditList list;
    std::istringstream in(ts::read_file(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("# ")) {
            list.comments.push_back(line.substr(2));
        } else if (list.header.empty()) {
            list.header = line;
        } else {
            Row r;
            std::istringstream fields(line);
            std::string field;
            std::getline(fields, field, ',');
            r.talker = std::stoi(field);
            std::getline(fields, field, ',');
            r.out_start = std::stoll(field);
            std::getline(fields, field, ',');
            r.frames = std::stoll(field);
            std::getline(fields, r.source, ',');
            std::getline(fields, field, ',');
            r.src_start = std::stoll(field);
            std::getline(fields, field, ',');
            r.gain_db = std::stod(field);
            // A row may end before these fields; those not there keep the zeros Row starts them
            // with.
            for (long long* value : {&r.fade_in, &r.fade_out, &r.in_length, &r.in_offset,
                                     &r.out_length, &r.out_offset})
                if (std::getline(fields, field, ','))
                    *value = std::stoll(field);
            list.rows.push_back(r);
        }
    }
    return list;
}

std::vector<Row> tiling_rows(const EditList& list, int talker) {
    std::vector<Row> rows;
    long long at = 0;
    // The order of the list decides: of rows at 0 (100 frames), 100 (50 frames) and 100 (5 frames)
    // the first two are kept, since `at` is 150 when the third comes.
    for (const Row& r : list.rows)
        if (r.talker == talker && r.out_start == at) {
            rows.push_back(r);
            at += r.frames;
        }
    return rows;
}

// A failed assertion here leaves this function only; the calling test goes on.
void expect_success(const RunResult& r) {
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

} // namespace e2e
