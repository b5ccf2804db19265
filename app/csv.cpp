/*
 * Splits CSV text into records in a single pass, with `at` as the cursor and `line` as the count
 * that both records and errors report. The outer loop takes one record a turn, the inner one a
 * field, and the first fault throws, so no partial result is returned. Field counts are not
 * compared here; jobs_of does that for each row.
 */
#include "app/csv.h"

namespace gorblet::app {

std::vector<CsvRecord> read_csv(const std::string& text) {
    std::vector<CsvRecord> records;
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? std::size_t{3} : std::size_t{0};
    int line = 1;
    const auto line_end = [&](std::size_t i) {
        // A CR without an LF after it is ordinary field text. `i` must lie inside the text.
        return text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
    };
    const auto skip_line_end = [&] {
        // Call only where line_end(at) holds; a CR there means two bytes.
        at += text[at] == '\r' ? std::size_t{2} : std::size_t{1};
        ++line;
    };
    while (at < text.size()) {
        if (line_end(at)) {
            skip_line_end(); // an empty line
            continue;
        }
        CsvRecord record;
        record.line = line;
        for (;;) {
            std::string field;
            if (at < text.size() && text[at] == '"') {
                // Kept because `line` may have moved on by the time the text runs out.
                const int opened = line;
                for (++at;; ++at) {
                    if (at >= text.size())
                        throw CsvError(opened, "a quoted field is not closed");
                    if (text[at] == '"') {
                        if (at + 1 < text.size() && text[at + 1] == '"') {
                            field += '"';
                            // Steps over the first quote of the pair, and the loop's own step over
                            // the second: "a""b" reads as a"b.
                            ++at;
                            continue;
                        }
                        ++at;
                        break;
                    }
                    // Counting LF alone makes a CR LF inside quotes one line; both bytes stay in
                    // the field.
                    if (text[at] == '\n')
                        ++line;
                    field += text[at];
                }
                if (at < text.size() && text[at] != ',' && !line_end(at))
                    throw CsvError(line, "text after the closing quote of a field");
            } else {
                for (; at < text.size() && text[at] != ',' && !line_end(at); ++at) {
                    if (text[at] == '"')
                        throw CsvError(line, "a quote inside a field that is not quoted");
                    field += text[at];
                }
            }
            record.fields.push_back(std::move(field));
            if (at < text.size() && text[at] == ',') {
                ++at;
                // A comma promises another field, even at the end of the text: "a," gives "a" and
                // an empty one.
                continue;
            }
            if (at < text.size())
                skip_line_end();
            break;
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace gorblet::app
