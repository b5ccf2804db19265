// libFuzzer harness for the WAV reader and decoder: any bytes go through the
// same chunk walk and conversion as a file on disk, from memory.

#include "wav/WavFileForIO.h"
#include "wav/WavInternal.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    WavFileForIO file;
    file.setPath("fuzz.wav");
    try {
        gorblet_wav::Access::readFromMemory(file, {bytes, size});
    } catch (const WavError&) {
        return 0;
    }
    sample s;
    file.export_sample(s);
    // Touch the result so that a decoder writing less than it claims shows.
    volatile std::int64_t sum = 0;
    for (const auto v : s.leftValues())
        sum = sum + v;
    for (const auto v : s.rightValues())
        sum = sum + v;
    return 0;
}
