// libFuzzer harness for the WAV reader and decoder: any bytes go through the
// same chunk walk and conversion as a file on disk, from memory.

#include "fuzz/harness.h"

#include <cstddef>
#include <cstdint>

// A broken promise escapes as an exception, which ends the run as a crash
// that libFuzzer keeps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    gorblet::fuzz::check_reader({bytes, size});
    return 0;
}
