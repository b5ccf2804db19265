#pragma once

/// The page's side of the run library: recordings decoded by the browser,
/// held as float samples, and babble made of them by the command line's
/// options and engine. make() takes the command line's words and answers
/// with one JSON object: the error line the command line would print, or
/// the seed, the command line that makes the same file, the report, the
/// warnings and each recording's kept stretches and threshold; the WAV file
/// and the edit list it made then lie at output_path and edits_path in the
/// module's file system, where the page reads them without a copy between.

#include "wav/AudioInput.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gorblet::web {

/// A recording as the page dropped it: its file's name, and its samples;
/// or, for a file the browser could not decode, none, the file itself
/// lying under its name in the module's file system for the program's
/// own reader, which reads it or says why not.
struct Recording {
    std::string name;
    std::optional<gorblet::wav::MemoryAudio> audio;
};

/// Hears the work's progress: "scan" or "mix", frames done of the total.
using ProgressCallback = std::function<void(const char* phase, double done, double total)>;

class Page {
public:
    /// Adds a recording, or replaces the one of the same name.
    void add(std::string name, std::optional<gorblet::wav::MemoryAudio> audio);
    void clear();
    /// Runs the command line `args` (without the program's name) over the
    /// recordings, an input or --onto naming one by its name.
    std::string make(const std::vector<std::string>& args, const ProgressCallback& progress);
    /// The files of the last make() that succeeded; none after one that
    /// failed.
    static constexpr const char* output_path = "/tmp/babble.wav";
    static constexpr const char* edits_path = "/tmp/edits.csv";

private:
    std::vector<Recording> recordings;
};

} // namespace gorblet::web
