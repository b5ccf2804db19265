// The command line on a real file: the way every recording a user has goes
// in, through the file reader and run(), with the promises a user relies on
// checked on the way out.

#include "fuzz/harness.h"

#include "app/cli.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace gorblet::app;

namespace gorblet::fuzz {
namespace {

namespace fs = std::filesystem;

// Callers build the message even when the check holds, which is affordable at a few checks per
// run.
void require(bool holds, const std::string& what) {
    if (!holds)
        throw Broken(what);
}

/// A folder of this process's own for the runs, made once.
const fs::path& run_folder() {
    static const fs::path folder = [] {
        std::random_device random;
        // create_directory gives false for a name already taken, so another number is drawn; a
        // real error throws instead of looping.
        for (;;) {
            const fs::path candidate =
                fs::temp_directory_path() / ("gorblet-fuzz-" + std::to_string(random()));
            if (fs::create_directory(candidate))
                return candidate;
        }
    }();
    return folder;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no set order, so two listings compare equal only once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_all(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, which then fails the caller's check
    // of its first bytes.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Standard error taken from the command line for one run.
class Caught {
public:
    Caught() : saved(std::cerr.rdbuf(text.rdbuf())) {}
    // Puts the old buffer back before `text` is destroyed, also when the run throws.
    ~Caught() { std::cerr.rdbuf(saved); }
    Caught(const Caught&) = delete;
    Caught& operator=(const Caught&) = delete;
    std::string str() const { return text.str(); }

private:
    // Must stay declared before `saved`, whose initializer already uses this stream's buffer.
    std::ostringstream text;
    std::streambuf* saved;
};

// Every format libsndfile tells by its bytes, and a few it may tell by the
// name.
constexpr const char* extensions[] = {"wav",  "flac", "ogg", "opus", "mp3", "aiff",
                                      "aifc", "au",   "caf", "w64",  "voc", "rf64"};

} // namespace

void check_file_run(std::span<const std::uint8_t> bytes) {
    // Counts from the end: at(0) is the last byte. Missing bytes read as 0, so empty input still
    // makes a run, on an empty in.wav.
    const auto at = [&](std::size_t i) -> unsigned {
        return i < bytes.size() ? bytes[bytes.size() - 1 - i] : 0;
    };
    const fs::path& dir = run_folder();
    // Clears what the previous run left, so that the listings below show this run's files alone.
    for (const auto& entry : fs::directory_iterator(dir))
        fs::remove_all(entry.path());
    // A last byte of 15 gives 15 % 12 = 3, hence in.opus, whatever the bytes really hold.
    const std::string input =
        (dir / (std::string("in.") + extensions[at(0) % std::size(extensions)])).string();
    {
        // The block closes the file, flushing it, before the command line opens it.
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        require(out.good(), "cannot write the input");
    }
    // Bit 0 picks FLAC, bits 1 and 2 the length, bit 5 a second input, bit 6 --stats; the talkers
    // come from bits 3 to 7 modulo 3. So 0x2b gives FLAC, length 0.75, the input twice and 2 + 5 %
    // 3 = 4 talkers.
    const unsigned knobs = at(1);
    const bool flac = (knobs & 1) != 0;
    const std::string output = (dir / (flac ? "out.flac" : "out.wav")).string();
    const std::string edit_list = (dir / "e.csv").string();
    const unsigned inputs = (knobs & 0x20) != 0 ? 2 : 1;
    std::vector<std::string> args = {"-q",
                                     "--seed",
                                     std::to_string(at(2)),
                                     "-l",
                                     std::to_string(0.25 + (knobs >> 1) % 4 * 0.5),
                                     "-t",
                                     std::to_string(inputs + (knobs >> 3) % 3),
                                     "-o",
                                     output,
                                     "--edit-list",
                                     edit_list,
                                     "--no-sync",
                                     input};
    if (inputs == 2)
        args.push_back(input);
    if ((knobs & 0x40) != 0)
        args.push_back("--stats");
    // Taken once the input is written, so it holds that one name.
    const std::vector<std::string> before = names_in(dir);

    int status = -1;
    std::string err;
    {
        const Caught caught;
        status = command_line(args);
        // Copied while `caught` lives, since its text goes with it.
        err = caught.str();
    }
    require(status == 0 || status == 1,
            "the command line ended with " + std::to_string(status) + ": " + err);
    // Every line the program's own; besides warnings about what was read
    // past, a failure is one line.
    std::istringstream lines(err);
    int failures = 0;
    for (std::string line; std::getline(lines, line);) {
        require(line.starts_with("gorblet: "), "a line not of the program's: " + line);
        failures += line.starts_with("gorblet: warning: ") ? 0 : 1;
    }
    if (status == 1) {
        require(failures == 1, "a failure said in other than one line: " + err);
        require(names_in(dir) == before, "a failed run left a file behind: " + err);
        return;
    }
    // Success adds exactly two names to the listing; a leftover temporary file would break the
    // match.
    std::vector<std::string> made = before;
    made.push_back(flac ? "out.flac" : "out.wav");
    made.push_back("e.csv");
    std::sort(made.begin(), made.end());
    require(names_in(dir) == made, "a run left other files than its output and edit list");
    const std::string audio = read_all(output);
    require(audio.starts_with(flac ? "fLaC" : "RIFF"), "an output of another format");
    require(read_all(edit_list).starts_with("# gorblet "), "an edit list without its comments");
}

} // namespace gorblet::fuzz
