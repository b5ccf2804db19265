#pragma once

/// A material's bank of voices: each input shifted once, as a whole, into
/// every voice of the bank (scramble/Voices.h: bank_voices()), so that any
/// number of talkers, runs and batch rows take a shifted voice for the cost
/// of reading it. The shift keeps the input's timing, so the input's map of
/// pause-free material holds for every voice and the pieces drawn are the
/// same. A voice is read by position from any thread, at the input's own
/// resolution: a 16-bit input's voices rounded once to 16 bits, as a
/// recording of the voice would be, so that talkers read them as they read
/// the input; a float input's in float.

#include "scramble/Render.h"
#include "scramble/Voices.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gorblet::run {

using namespace gorblet::scramble;

/// What a bank holds and where it keeps it.
struct BankOptions {
    /// Voices per input; 0 makes no bank.
    int voices = 0;
    VoiceRange range = {};
    int rate_hz = 44100;
    /// Where the voices go when the bank is larger than `memory_bytes`.
    std::string scratch_folder;
    std::uint64_t memory_bytes = std::uint64_t{256} << 20;
    /// Threads that shift; 0: as many as the machine has.
    int threads = 0;
};

/// The voices of every one of `inputs` (stereo frames), `options.voices`
/// each, shifted on as many threads as there are voices to make and cores:
/// the result's [i][v] is input i in bank voice v. Kept in memory when
/// the whole bank fits `memory_bytes`, else each voice in a scratch file.
/// Throws FileError when a scratch file cannot be written; the same
/// voices come of the same inputs whatever the number of threads.
std::vector<std::vector<std::unique_ptr<FrameSource>>>
make_voice_bank(const std::vector<FrameSource*>& inputs, const BankOptions& options);

} // namespace gorblet::run
