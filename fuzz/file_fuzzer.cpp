// libFuzzer harness for the command line on a real file of any format:
// the file reader (libsndfile for all but WAV), run() and the files it
// writes, with the promises a user relies on checked (fuzz/harness.h).

#include "fuzz/harness.h"

#include <cstddef>
#include <cstdint>

// A broken promise escapes as an exception, which ends the run as a crash
// that libFuzzer keeps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    gorblet::fuzz::check_file_run({bytes, size});
    return 0;
}
