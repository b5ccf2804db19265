// The edit list: which stretch of which input lies where in the output, as
// CSV for spreadsheets and scripts.

#include "run/RunInternal.h"

#include "wav/Files.h"

#include <cmath>
#include <string>

namespace gorblet_run {
namespace {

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

} // namespace

void write_edit_list(const Request& request, const std::vector<Stretch>& stretches,
                     int outputRateHz, std::uint32_t inputRateHz) {
    std::string text;
    for (const std::string& line : request.editListComments)
        text += "# " + line + "\n";
    text += "talker,out_start,frames,source,src_start\n";
    const std::string source = csv_field(request.input);
    // A stretch starts at a frame of the converted input; the source's own
    // frame index is the nearest one at its own rate.
    const double scale = static_cast<double>(inputRateHz) / outputRateHz;
    for (const Stretch& s : stretches) {
        const auto sourceStart = inputRateHz == static_cast<std::uint32_t>(outputRateHz)
                                     ? s.inputStart
                                     : std::llround(static_cast<double>(s.inputStart) * scale);
        text += "1," + std::to_string(s.outputStart) + "," + std::to_string(s.frames) + "," +
                source + "," + std::to_string(sourceStart) + "\n";
    }
    AtomicFile file(request.editList, {.sync = request.sync, .expectedBytes = text.size()});
    file.write(text.data(), text.size());
    file.commit();
}

} // namespace gorblet_run
