// The page's module: Page's calls as JavaScript sees them. Samples come in
// through the module's own memory, where the worker copies them.

#include "web/page.h"

#include <emscripten/bind.h>
#include <emscripten/val.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using emscripten::val;

gorblet::web::Page& page() {
    // The module's file system starts with a mask that leaves the files the
    // run writes unreadable, the run's own output among them.
    static const mode_t mask = umask(022);
    (void)mask;
    static gorblet::web::Page the_page;
    return the_page;
}

/// Takes `frames` interleaved frames at `address` (from the module's
/// malloc), which the recording then owns: 16-bit values where `bits` is
/// 16 (what the browser decoded lies on the 16-bit grid, as a 16-bit file
/// does), else floats.
void add_recording(const std::string& name, std::uintptr_t address, double frames, int channels,
                   int rate_hz, int bits) {
    gorblet::wav::MemoryAudio audio;
    audio.values = std::shared_ptr<const void>(reinterpret_cast<void*>(address), std::free);
    audio.type = bits == 16 ? gorblet::wav::MemoryAudio::Type::int16
                            : gorblet::wav::MemoryAudio::Type::float32;
    audio.channels = static_cast<std::uint32_t>(channels);
    audio.rate_hz = static_cast<std::uint32_t>(rate_hz);
    audio.frames = static_cast<std::uint64_t>(frames);
    page().add(name, std::move(audio));
}

/// A file for the program's own reader, which the worker puts in the
/// working folder under `name`.
void add_file(const std::string& name) {
    page().add(name, std::nullopt);
}

void clear_recordings() {
    page().clear();
}

std::string make(val words, val progress) {
    std::vector<std::string> args;
    const auto n = words["length"].as<unsigned>();
    for (unsigned i = 0; i < n; ++i)
        args.push_back(words[i].as<std::string>());
    return page().make(args, [&progress](const char* phase, double done, double total) {
        progress(std::string(phase), done, total);
    });
}

/// Where the last make() that succeeded left its files, for the module's
/// FS.readFile.
std::string output_path() {
    return gorblet::web::Page::output_path;
}

std::string edits_path() {
    return gorblet::web::Page::edits_path;
}

} // namespace

EMSCRIPTEN_BINDINGS(gorblet_page) {
    emscripten::function("addRecording", &add_recording);
    emscripten::function("addFile", &add_file);
    emscripten::function("clearRecordings", &clear_recordings);
    emscripten::function("make", &make);
    emscripten::function("outputPath", &output_path);
    emscripten::function("editsPath", &edits_path);
}
