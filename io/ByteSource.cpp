/*
 * Serves reads from a memory image, cutting each one short at its end.
 */
#include "io/ByteSource.h"

#include <algorithm>
#include <cstring>

namespace gorblet::io {

std::size_t MemorySource::read_at(std::uint64_t pos, std::uint8_t* dst, std::size_t n) {
    // Without this, the subtraction below would wrap around.
    if (pos >= bytes.size())
        return 0;
    const std::size_t take = std::min<std::size_t>(n, bytes.size() - pos);
    std::memcpy(dst, bytes.data() + pos, take);
    return take;
}

} // namespace gorblet::io
