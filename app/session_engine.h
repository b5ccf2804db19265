#pragma once

/// Which engine makes the session's file. The session's four samples hold
/// the whole input, its pause-free material and the result at once, which
/// on hours of audio is more than the machine has; there the streaming
/// engine makes the same file in little memory. The choice is made before
/// any big buffer is taken, from the input's header and the length asked
/// for.

#include <cstdint>
#include <optional>
#include <string>

namespace gorblet::app {

/// What the process may still take; empty where nothing sets a bound.
struct MemoryRoom {
    /// The memory the system has available (less nothing: see samples_fit).
    std::optional<std::uint64_t> available_bytes;
    /// An address-space limit less what the process maps already.
    std::optional<std::uint64_t> address_space_bytes;
    /// A data-size limit less the process's data already.
    std::optional<std::uint64_t> data_bytes;
};

/// The most the session's samples take at once for an input of
/// `input_frames` frames at 44100 Hz held in `file_bytes` bytes of its WAV
/// file, an output of `target_frames` (0 or less: none) and pieces of up to
/// `intelligibility` chunks. The phases in turn hold: the file's bytes and
/// the whole input (8 bytes a frame); the whole input and the pause-free
/// material (at most the input and one chunk); the material and the
/// result (the target and one piece); the result and its file's bytes (4
/// bytes a frame).
std::uint64_t samples_peak_bytes(std::uint64_t input_frames, std::uint64_t file_bytes,
                                 std::int64_t target_frames, int intelligibility);

/// Room kept free beside the samples' peak: the program itself, the
/// allocator's rounding, and other programs' needs meanwhile.
std::uint64_t memory_margin(std::uint64_t peak_bytes);

/// True when a peak of `peak_bytes` and its margin fit in every bound of
/// `room`.
bool samples_fit(std::uint64_t peak_bytes, const MemoryRoom& room);

/// What this process may still take, as the system tells it.
MemoryRoom memory_room();

/// True when the session's run on `input` for a length of `seconds` at
/// `intelligibility` is to be made on samples: it fits, or its input
/// cannot even be opened as the session reads it, which the sample engine
/// then reports as it always has.
bool session_fits_in_memory(const std::string& input, int seconds, int intelligibility);

} // namespace gorblet::app
