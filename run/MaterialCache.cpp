/*
 * Reads each input once for a given set of reading options and shares the result between runs on
 * several threads. The first run to ask input() for a key does the reading outside the lock, and
 * later ones wait on a shared future. Before a key is made, resolved() has to turn a resolution
 * that depends on the inputs into a fixed one. A batch calls expect() for its runs beforehand and
 * done() after each, and the counts decide when an entry is dropped. One mutex guards both maps.
 */
#include "run/MaterialCache.h"

#include "run/RunInternal.h"

#include "io/Files.h"

#include <exception>
#include <utility>

namespace gorblet::run {

using namespace gorblet::io;

namespace {

/// Passes a run's reading on to its observer, keeping the warnings for the
/// runs that take the input later.
class Recording : public Observer {
public:
    explicit Recording(Observer& to) : next(to) {}
    void progress(Phase phase, std::int64_t done, std::int64_t total) override {
        next.progress(phase, done, total);
    }
    void warning(const std::string& text) override {
        // Kept as well as passed on: input() stores the list with the result and repeats it to
        // later runs.
        warnings.push_back(text);
        next.warning(text);
    }
    std::vector<std::string> warnings;

private:
    Observer& next;
};

} // namespace

MaterialOptions material_options(const Request& request) {
    // `request.streaming` must be set, as it is dereferenced unchecked. Options not named below,
    // such as hold_bytes and the `opened` callback, keep their defaults.
    const StreamingOptions& options = *request.streaming;
    return {.rate_hz = static_cast<int>(options.format.rate_hz),
            .max_input_frames = request.max_input_frames.value_or(max_stream_input_frames),
            .readers = request.wav_only ? InputReaders::wav_only : InputReaders::any,
            .silence_threshold = request.silence_threshold,
            // More than one input or talker: each is brought to the
            // talkers' common RMS.
            .measure_energy = request.inputs.size() > 1 || options.render.talkers > 1,
            .scratch_folder = scratch_folder_of(request),
            // An output finer than 16 bits takes whatever its inputs hold.
            .resolution = options.format.type != SampleType::pcm16 ? Resolution::full
                          : options.render.full_resolution         ? Resolution::of_inputs
                                                                   : Resolution::sixteen_bits,
            .input_channel = static_cast<std::uint32_t>(options.render.input_channel),
            // The session says nothing of channels it does not read.
            .note_channels = !request.wav_only,
            .voice_bank = options.render.shifts_voices() ? options.render.voice_bank : 0,
            .voice_range = {options.render.voices, options.render.formants}};
}

MaterialCache::Key MaterialCache::key_of(const std::string& path, const MaterialOptions& options) {
    // Holds what changes the frames, the map or the voices; a new option that does so belongs here
    // and in Key. measure_energy is left out because input() turns it on regardless, and
    // note_channels because material_options() derives it from the same flag as the readers. The
    // scratch folder is left out too, so the first reader's is used.
    return {path,
            options.rate_hz,
            options.max_input_frames,
            options.readers,
            options.silence_threshold,
            options.resolution,
            options.input_channel,
            options.voice_bank,
            options.voice_range.semitones,
            options.voice_range.formant_percent};
}

std::shared_ptr<const ScannedInput>
MaterialCache::input(const std::string& path, const MaterialOptions& options, Observer& observer) {
    std::promise<std::shared_ptr<const Read>> promise;
    std::shared_future<std::shared_ptr<const Read>> read;
    bool reader = false;
    {
        const std::lock_guard guard(lock);
        Entry& entry = entries[key_of(path, options)];
        // An entry may be new or made earlier by expect(); in both cases it has no future yet.
        // Setting one under the lock makes this caller the single reader of the key.
        if (!entry.read.valid()) {
            entry.read = promise.get_future().share();
            reader = true;
        }
        // A copy of the future, so that the wait below still works if done() erases the entry in
        // the meantime.
        read = entry.read;
    }
    // The lock is released by now, so other inputs can be read or looked up during this long step.
    if (reader) {
        try {
            // Measured always: a later run may mix it with others.
            MaterialOptions measured = options;
            measured.measure_energy = true;
            Recording recording(observer);
            auto made = std::make_shared<Read>();
            made->input = std::move(*open_input(path, measured, recording));
            // Counts this input alone, so each input read through the cache reports progress from
            // its own start to its own length.
            std::int64_t scanned = 0;
            // Only `full` gives float here; of_inputs would be read as 16 bits, hence resolved()
            // beforehand.
            scan_input(
                made->input, measured, measured.resolution == Resolution::full, recording, scanned,
                expected_frames(*made->input.audio, static_cast<std::uint32_t>(measured.rate_hz)));
            shift_into_bank({&made->input}, measured);
            made->warnings = std::move(recording.warnings);
            promise.set_value(std::move(made));
        } catch (...) {
            // The error is stored in the entry's future, which stays valid: runs waiting now and
            // runs asking later get the same exception, and the file is not tried again while the
            // entry lives.
            promise.set_exception(std::current_exception());
        }
        const std::shared_ptr<const Read> done = read.get();
        // The pointer leads to the input but shares ownership of the whole Read, so the input
        // stays open for its run even after the entry is erased.
        return {done, &done->input};
    }
    // Blocks until the reading run has finished, and throws what it threw.
    const std::shared_ptr<const Read> done = read.get();
    for (const std::string& warning : done->warnings)
        observer.warning(warning);
    return {done, &done->input};
}

MaterialOptions MaterialCache::resolved(const std::vector<std::string>& paths,
                                        const MaterialOptions& options) {
    MaterialOptions reading = options;
    if (options.resolution != Resolution::of_inputs)
        return reading;
    bool any = false;
    for (const std::string& path : paths) {
        const std::pair<std::string, InputReaders> file{path, options.readers};
        {
            const std::lock_guard guard(lock);
            if (const auto at = deeper.find(file); at != deeper.end()) {
                any = any || at->second;
                continue;
            }
        }
        // Opened outside the lock and closed again at once, just for its depth; its warnings are
        // told when input() opens it. Two threads may both get here for one file, and then they
        // store the same kind of answer twice.
        const bool finer =
            AudioInput::open(path, static_cast<std::uint32_t>(options.rate_hz),
                             options.max_input_frames, options.readers, options.input_channel)
                ->deeper_than16_bits();
        const std::lock_guard guard(lock);
        deeper[file] = finer;
        any = any || finer;
    }
    // A 16-bit file listed beside a 24-bit one is keyed as full, and in a run of 16-bit files
    // alone as sixteen_bits, so the cache may hold it under both keys.
    reading.resolution = any ? Resolution::full : Resolution::sixteen_bits;
    return reading;
}

MaterialOptions MaterialCache::as_read(const Request& request) {
    // Resolved as the run resolves them, so that the counts are kept on the
    // entries the run reads; an input that cannot be opened fails its run.
    const MaterialOptions options = material_options(request);
    try {
        return resolved(request.inputs, options);
    } catch (const std::exception&) {
        return options;
    }
}

void MaterialCache::expect(const Request& request) {
    // Has to come before the lock is taken: resolved() locks the same mutex, which cannot be
    // locked twice by one thread.
    const MaterialOptions options = as_read(request);
    const std::lock_guard guard(lock);
    for (const std::string& path : request.inputs) {
        Entry& entry = entries[key_of(path, options)];
        // A path listed twice in a request counts twice, and done() takes it off twice.
        ++entry.expected;
        entry.counted = true;
    }
}

void MaterialCache::done(const Request& request) {
    const MaterialOptions options = as_read(request);
    const std::lock_guard guard(lock);
    for (const std::string& path : request.inputs) {
        const auto at = entries.find(key_of(path, options));
        // Entries that expect() never counted are left alone. With three runs expected the count
        // goes 3, 2, 1, 0, and the last step erases the entry; a run still using the input keeps
        // it alive through its own pointer.
        if (at != entries.end() && at->second.counted && --at->second.expected <= 0)
            entries.erase(at);
    }
}

std::size_t MaterialCache::size() const {
    const std::lock_guard guard(lock);
    std::size_t held = 0;
    for (const auto& [key, entry] : entries)
        held += entry.read.valid() ? std::size_t{1} : std::size_t{0};
    return held;
}

} // namespace gorblet::run
