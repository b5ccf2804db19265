// FLAC outputs, written through libsndfile where the build has it.

#include "run/Output.h"

#include "wav/WavError.h"

namespace gorblet_run {

bool flac_supported() {
    return false;
}

std::unique_ptr<AudioSink> open_flac_sink(const std::string& path, const OutputFormat&,
                                          std::uint64_t, bool) {
    throw WavError("cannot write " + path + ": this build of gorblet writes WAV files only");
}

} // namespace gorblet_run
