// The edit list: which stretch of which input lies where in the output, as
// CSV for spreadsheets and scripts.

#include "run/RunInternal.h"
#include "run/Scene.h"

#include "io/Files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace gorblet::run {

using namespace gorblet::io;

namespace {

/// Rows are written in blocks of about this size.
constexpr std::size_t flush_bytes = 1 << 16;

/// A field as CSV has it: quoted when it holds a comma, a quote or a line
/// break, with its quotes doubled.
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

/// Degrees to a thousandth, without the zeros that follow.
std::string spelt_degrees(double degrees) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", degrees == 0 ? 0.0 : degrees);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    if (s.back() == '.')
        s.pop_back();
    return s;
}

} // namespace

EditListWriter::EditListWriter(const Request& request, int output_rate_hz,
                               std::vector<std::uint32_t> input_rates_hz,
                               const std::vector<int>& thresholds)
    : output_rate(output_rate_hz), input_rates(std::move(input_rates_hz)) {
    const StreamingOptions& options = *request.streaming;
    for (const std::string& line : options.sides.edit_list_comments)
        text += "# " + line + "\n";
    for (std::size_t i = 0; i < thresholds.size(); ++i)
        text += "# input " + std::to_string(i + 1) + " threshold " + std::to_string(thresholds[i]) +
                "\n";
    if (in_scene(options.render.layout)) {
        const std::size_t talkers = options.render.talkers > 0
                                        ? static_cast<std::size_t>(options.render.talkers)
                                        : request.inputs.size();
        const std::vector<spatial::Direction> at = talker_directions(options, talkers);
        for (std::size_t k = 0; k < at.size(); ++k)
            text += "# talker " + std::to_string(k + 1) + " azimuth " +
                    spelt_degrees(at[k].azimuth_deg) + " elevation " +
                    spelt_degrees(at[k].elevation_deg) + "\n";
    }
    text += "talker,out_start,frames,source,src_start,gain_db,fade_in,fade_out,in_length,"
            "in_offset,out_length,out_offset\n";
    for (const std::string& input : request.inputs)
        sources.push_back(csv_field(input));
    file = std::make_unique<AtomicFile>(options.sides.edit_list,
                                        AtomicFile::Options{.sync = request.sync});
}

EditListWriter::~EditListWriter() = default;

void EditListWriter::add(const std::vector<EditRow>& rows) {
    char gain[32];
    for (const EditRow& row : rows) {
        const Stretch& s = row.stretch;
        // A stretch starts at a frame of the converted input; the source's
        // own frame index is the nearest one at its own rate.
        const std::uint32_t rate = input_rates[row.input];
        const auto source_start =
            rate == static_cast<std::uint32_t>(output_rate)
                ? s.input_start
                : std::llround(static_cast<double>(s.input_start) * rate / output_rate);
        std::snprintf(gain, sizeof gain, "%.6f", row.gain_db == 0 ? 0.0 : row.gain_db);
        text += std::to_string(row.talker) + "," + std::to_string(s.output_start) + "," +
                std::to_string(s.frames) + "," + sources[row.input] + "," +
                std::to_string(source_start) + "," + gain + "," + std::to_string(row.fade_in) +
                "," + std::to_string(row.fade_out) + "," + std::to_string(row.in_length) + "," +
                std::to_string(row.in_offset) + "," + std::to_string(row.out_length) + "," +
                std::to_string(row.out_offset) + "\n";
        if (text.size() >= flush_bytes)
            flush();
    }
}

void EditListWriter::flush() {
    file->write(text.data(), text.size());
    text.clear();
}

void EditListWriter::commit_with(FileSet& set) {
    flush();
    file->finish();
    set.add(*file);
}

} // namespace gorblet::run
