// Recordings in formats other than WAV, read through libsndfile where the
// build has it.

#include "wav/AudioInput.h"

#include "wav/WavError.h"

std::unique_ptr<AudioInput> open_with_sndfile(const std::string& path, std::uint32_t,
                                              std::uint64_t) {
    throw WavError(path + " is not a WAV file (no RIFF/WAVE header), and this build of gorblet "
                          "reads no other format");
}
