// libFuzzer harness for a whole scramble: any bytes read as a WAV file from
// memory, their pauses removed, planned, rendered and streamed, each step
// checked against the one before (fuzz/harness.h).

#include "fuzz/harness.h"

#include <cstddef>
#include <cstdint>

// A broken promise escapes as an exception, which ends the run as a crash
// that libFuzzer keeps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    gorblet::fuzz::check_run({bytes, size});
    return 0;
}
