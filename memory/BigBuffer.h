#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace gorblet::memory {

/// Memory for the buffers that hold hours of audio. Blocks of at least
/// big_buffer_bytes come straight from the system on Linux and are asked to
/// be backed by 2 MiB pages: the kernel then hands out and zeroes memory
/// 512 times fewer pages at a time, which on a run over an hour of audio
/// (about 5 GB of fresh buffers) was most of the running time. Smaller
/// blocks, other systems and sanitizer builds use plain operator new.
///
/// Throws std::bad_alloc when memory runs out. The returned block is aligned
/// for any object of fundamental alignment; it must be given back with the
/// same `bytes` it was asked for.
void* allocate_buffer(std::size_t bytes);
void free_buffer(void* block, std::size_t bytes) noexcept;

/// Big blocks that were given back are kept (two at most) for the next big
/// buffer that fits in one, and returned to the system when one does not;
/// this gives them back at once, for the end of a run.
void release_kept_buffers() noexcept;

/// From this size on a block gets huge pages. Below it the 2 MiB rounding
/// would waste too much, and malloc reuses such blocks well anyway.
inline constexpr std::size_t big_buffer_bytes = std::size_t{16} << 20;

/// Allocator of the audio buffers: memory from allocate_buffer(), and a
/// value-less construct that leaves ints uninitialised, so that a buffer can
/// be sized for a decoder to fill without first being zeroed: on hours of
/// audio that zeroing is a whole extra pass over memory.
template <typename T> struct DefaultInitAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    constexpr DefaultInitAllocator() = default;
    template <typename U> constexpr DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocate_buffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { free_buffer(p, n * sizeof(T)); }

    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

/// Stateless: memory from one allocator can be given back through any other.
template <typename T, typename U>
constexpr bool operator==(const DefaultInitAllocator<T>&, const DefaultInitAllocator<U>&) noexcept {
    return true;
}

/// Raw bytes of a WAV data chunk, never zeroed on resize.
using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

} // namespace gorblet::memory
