// The files of a batch's rows: what is there already, the folders to make
// and the files two rows would share.

#include "app/batch_files.h"

#include "app/cli.h"
#include "io/Files.h"
#include "wav/AudioInput.h"

#include <filesystem>
#include <map>
#include <set>

namespace gorblet::app {

using namespace gorblet::io;

/// True when every file a row writes is there, each a regular file with
/// something in it: a row cut short (or a folder in a file's place) is not
/// finished.
bool finished(const Request& request) {
    for (const std::string& file : files_written(request)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error) ||
            std::filesystem::file_size(file, error) == 0 || error)
            return false;
    }
    return true;
}

/// The frames of the file a skipped row left, as its reader counts them;
/// empty for one it cannot read.
std::optional<std::uint64_t> frames_of(const Request& request) {
    try {
        return gorblet::wav::AudioInput::open(request.output, request.streaming->format.rate_hz,
                                              ~std::uint64_t{0})
            ->file_frames();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/// Makes the missing folders of every file a row writes, as mkdir -p does,
/// from the folder that exists up: never through "..", which would make a
/// folder outside the path's own. Returns why it could not, or "".
std::string make_folders(const Request& request) {
    namespace fs = std::filesystem;
    for (const std::string& file : files_written(request)) {
        if (file.empty() || file == "-")
            continue;
        std::vector<fs::path> missing;
        std::error_code error;
        for (fs::path folder = fs::path(file).parent_path(); !folder.empty();
             folder = folder.parent_path()) {
            if (fs::exists(folder, error))
                break;
            missing.push_back(folder);
            if (folder == folder.parent_path())
                break;
        }
        // Checked whole before any is made, so that a refusal makes none.
        for (const fs::path& m : missing) {
            const std::string name = m.filename().string();
            if (name == ".." || name == ".")
                return "cannot make the folder " + m.string() + " for " + file +
                       ": its path goes through " + name;
        }
        for (auto m = missing.rbegin(); m != missing.rend(); ++m) {
            // Rows side by side may make the same folder.
            if (!fs::create_directory(*m, error) && !fs::is_directory(*m))
                return "cannot make the folder " + m->string() + " for " + file + ": " +
                       (error ? error.message() : "a file is in its place");
        }
    }
    return "";
}

/// The files a row reads: its inputs and the target it goes under.
std::vector<std::string> inputs_of(const Request& request) {
    std::vector<std::string> inputs = request.inputs;
    if (!request.streaming->target.path.empty())
        inputs.push_back(request.streaming->target.path);
    return inputs;
}

/// Refuses, with its reason in `job.error`, each row whose files land on
/// another row's files or inputs, on the batch's own file or report, or on
/// an input of its own; those of rows already refused do not count.
void refuse_crossings(std::vector<Job>& jobs, const std::string& csv, const std::string& report) {
    // Every file written and read, by key, to the first row that does so.
    std::map<std::string, std::size_t> writes;
    std::map<std::string, std::size_t> reads;
    const auto targets_of = [](const Request& request) {
        std::vector<std::string> files = files_written(request);
        if (!request.streaming->sides.stems.empty())
            files.push_back(request.streaming->sides.stems);
        return files;
    };
    for (const Job& job : jobs) {
        if (!job.error.empty() || !job.options)
            continue;
        for (const std::string& file : targets_of(job.options->request))
            writes.emplace(file_key(file), job.row);
        for (const std::string& input : inputs_of(job.options->request))
            reads.emplace(file_key(input), job.row);
    }
    const std::string csv_key = file_key(csv);
    const std::string report_key = report.empty() || report == "-" ? "" : file_key(report);
    for (Job& job : jobs) {
        if (!job.error.empty() || !job.options)
            continue;
        const Request& request = job.options->request;
        std::set<std::string> own_inputs;
        for (const std::string& input : inputs_of(request))
            own_inputs.insert(file_key(input));
        std::set<std::string> own;
        for (const std::string& file : targets_of(request)) {
            const std::string key = file_key(file);
            const auto writer = writes.find(key);
            const auto reader = reads.find(key);
            if (key == csv_key)
                job.error = "cannot write " + file + ": it is the batch's file " + csv;
            else if (key == report_key)
                job.error = "cannot write " + file + ": it is the batch's report";
            else if (own_inputs.count(key) > 0)
                job.error = file + " is an input of the row itself; gorblet never writes over "
                                   "its input";
            else if (!own.insert(key).second)
                job.error = "the row writes " + file + " twice";
            else if (writer != writes.end() && writer->second != job.row)
                job.error = "row " + std::to_string(writer->second) + " writes " + file + " too";
            else if (reader != reads.end() && reader->second != job.row)
                job.error = "cannot write " + file + ": it is an input of row " +
                            std::to_string(reader->second);
            else
                continue;
            break;
        }
    }
}

/// Why the batch's own report cannot go where it is to go (onto the batch's
/// file or a row's input), or nothing.
std::string report_refusal(const Options& options, const std::vector<Job>& jobs) {
    const std::string& report = options.request.streaming->sides.report;
    if (report.empty() || report == "-")
        return "";
    const std::string key = file_key(report);
    if (key == file_key(options.batch))
        return "cannot write the report " + report + ": it is the batch's file";
    for (const Job& job : jobs) {
        if (!job.options)
            continue;
        for (const std::string& input : inputs_of(job.options->request))
            if (file_key(input) == key)
                return "cannot write the report " + report + ": it is the input " + input +
                       " of row " + std::to_string(job.row);
    }
    return "";
}

} // namespace gorblet::app
