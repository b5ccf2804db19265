#pragma once

/// The inputs of many runs, each read once: opened, decoded and resampled
/// into a scratch file where it needs converting, and pause-scanned by the
/// first run that asks for it, then shared by every run that asks for the
/// same file read the same way (the same path, rate, input limit, readers,
/// silence threshold, resolution and voice bank). What it holds is immutable, so runs on several
/// threads may use it at once; a run asking for an input another is still
/// reading waits for it.

#include "run/Material.h"

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace gorblet::run {

/// How the streaming engine reads the inputs of `request`.
MaterialOptions material_options(const Request& request);

class MaterialCache {
public:
    /// The input at `path` read with `options` (its pause-free material's
    /// RMS always measured), read now when the cache lacks it (its progress
    /// and warnings to `observer`) or else taken from the cache (its
    /// warnings told to `observer` again). An input that could not be read
    /// throws the same error again for every run that asks for it.
    std::shared_ptr<const ScannedInput> input(const std::string& path,
                                              const MaterialOptions& options, Observer& observer);

    /// `options` for a material of `paths` read through the cache: a
    /// resolution of the inputs made full or 16 bits, as they are (each
    /// file's depth looked at once).
    MaterialOptions resolved(const std::vector<std::string>& paths, const MaterialOptions& options);

    /// For a caller that knows its runs beforehand (a batch): each input of
    /// `request` is wanted by one run more. Inputs never expected are held
    /// as long as the cache.
    void expect(const Request& request);
    /// A run of `request` expected before is over, however it ended: an
    /// input no run to come wants any more is let go (at once, or when the
    /// runs that read it now are over), so that its file and scratch file
    /// are closed.
    void done(const Request& request);

    /// How many inputs the cache holds.
    std::size_t size() const;

private:
    using Key = std::tuple<std::string, int, std::uint64_t, InputReaders, std::optional<int>,
                           Resolution, std::uint32_t, int, double, double>;
    static Key key_of(const std::string& path, const MaterialOptions& options);
    /// How the run of `request` reads its inputs: resolved().
    MaterialOptions as_read(const Request& request);
    struct Read {
        ScannedInput input;
        std::vector<std::string> warnings;
    };
    struct Entry {
        std::shared_future<std::shared_ptr<const Read>> read;
        int expected = 0;
        bool counted = false;
    };

    mutable std::mutex lock;
    std::map<Key, Entry> entries;
    std::map<std::pair<std::string, InputReaders>, bool> deeper;
};

} // namespace gorblet::run
