/*
 * Estimates the peak memory a session's samples need and decides whether the process can still get
 * it. The input's frame count and file size, with the requested length, give the peak; the system
 * gives up to three bounds; the peak plus a margin must stay within each known one. A bound that
 * cannot be learnt stays empty and rules nothing out.
 */
#include "app/session_engine.h"

#include "audio/units.h"
#include "wav/AudioInput.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include "io/WindowsApi.h"
#else
#include <sys/resource.h>
#endif

namespace gorblet::app {

using namespace gorblet::audio;
using namespace gorblet::wav;

std::uint64_t samples_peak_bytes(std::uint64_t input_frames, std::uint64_t file_bytes,
                                 std::int64_t target_frames, int intelligibility) {
    constexpr std::uint64_t frame = 8; // two 32-bit values
    const std::uint64_t input = frame * input_frames;
    const std::uint64_t kept = frame * (input_frames + chunk_frames);
    // The test for 0 or less comes before the cast, which would turn a negative target into a huge
    // unsigned count.
    const std::uint64_t result =
        target_frames <= 0 ? 0
                           : frame * (static_cast<std::uint64_t>(target_frames) +
                                      static_cast<std::uint64_t>(intelligibility) * chunk_frames);
    // The phases follow one another, so the largest sum counts, not the total. Leaving the chunks
    // aside, 1000 input frames in a 4000-byte file and a target of 3000 frames give 12000, 16000,
    // 32000 and 36000 bytes: the peak is 36000.
    return std::max({file_bytes + input, input + kept, kept + result, result + result / 2});
}

std::uint64_t memory_margin(std::uint64_t peak_bytes) {
    // 64 MiB plus an eighth of the peak: 800 MiB of samples ask for 164 MiB more.
    return (std::uint64_t{64} << 20) + peak_bytes / 8;
}

bool samples_fit(std::uint64_t peak_bytes, const MemoryRoom& room) {
    const std::uint64_t need = peak_bytes + memory_margin(peak_bytes);
    for (const auto& bound : {room.available_bytes, room.address_space_bytes, room.data_bytes})
        if (bound && need > *bound)
            return false;
    return true;
}

namespace {

#ifndef _WIN32
/// The value in kB of `key` in a /proc file of "Key: value kB" lines, in
/// bytes.
std::optional<std::uint64_t> proc_kilobytes(const char* path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the comparison, so a key that merely begins a longer one does not
        // match.
        if (line.compare(0, key.size() + 1, key + ":") != 0)
            continue;
        std::istringstream fields(line.substr(key.size() + 1));
        std::uint64_t kilobytes = 0;
        if (fields >> kilobytes)
            return kilobytes * 1024;
    }
    return std::nullopt;
}

/// A limit's soft value less what is in use already; empty for none.
std::optional<std::uint64_t> room_under(int resource, std::optional<std::uint64_t> used) {
    rlimit limit{};
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
    const std::uint64_t in_use = used.value_or(0);
    // Use can exceed a limit lowered later; the unsigned difference would then wrap to a huge
    // room, so it becomes 0. Unknown use counts as none.
    return cap > in_use ? cap - in_use : 0;
}
#endif

} // namespace

MemoryRoom memory_room() {
    MemoryRoom room;
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // GlobalMemoryStatusEx fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        room.available_bytes = status.ullAvailPhys;
        room.address_space_bytes = status.ullAvailVirtual;
    }
#else
    room.available_bytes = proc_kilobytes("/proc/meminfo", "MemAvailable");
    room.address_space_bytes = room_under(RLIMIT_AS, proc_kilobytes("/proc/self/status", "VmSize"));
    room.data_bytes = room_under(RLIMIT_DATA, proc_kilobytes("/proc/self/status", "VmData"));
#endif
    return room;
}

bool session_fits_in_memory(const std::string& input, int seconds, int intelligibility) {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    try {
        // The header only, read as the session reads its input.
        const auto opened = AudioInput::open(input, frames_per_second, max_sample_input_frames,
                                             InputReaders::wav_only);
        // A rate of 0 becomes 1, which keeps the division below defined.
        const std::uint64_t rate = std::max(1u, opened->file_rate_hz());
        // Converts to frames at the session's rate, rounding up so that the estimate never falls
        // short: 48001 frames at 48000 Hz become 44101 at 44100 Hz.
        frames = (opened->file_frames() * frames_per_second + rate - 1) / rate;
        bytes = std::filesystem::file_size(input);
    } catch (const std::exception&) {
        return true;
    }
    // Widened before multiplying, since 50000 seconds of frames already pass the range of a 32-bit
    // int.
    const std::int64_t target = std::int64_t{seconds} * frames_per_second;
    return samples_fit(samples_peak_bytes(frames, bytes, target, intelligibility), memory_room());
}

} // namespace gorblet::app
