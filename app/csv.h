#pragma once

/// CSV as RFC 4180 has it, for a batch's rows: fields separated by commas,
/// records by line ends (CR LF or LF); a field in double quotes may hold
/// commas, line ends and quotes (doubled). A UTF-8 byte order mark at the
/// start is passed over, empty lines are no records, and a last record
/// needs no line end.

#include <stdexcept>
#include <string>
#include <vector>

namespace gorblet::app {

struct CsvRecord {
    /// The line of the file the record starts on, from 1.
    int line = 0;
    std::vector<std::string> fields;
};

/// Text that is no CSV: what() says why, line() where.
class CsvError : public std::runtime_error {
public:
    CsvError(int line, const std::string& what) : std::runtime_error(what), at(line) {}
    int line() const { return at; }

private:
    int at;
};

/// The records of `text`, the header first. Throws CsvError for a quote
/// that is not closed, text after a closing quote and a quote inside a
/// field that does not start with one.
std::vector<CsvRecord> read_csv(const std::string& text);

} // namespace gorblet::app
