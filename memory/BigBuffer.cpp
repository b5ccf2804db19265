#include "memory/BigBuffer.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>

// AddressSanitizer only sees memory that comes through the allocator it
// replaces; blocks mapped here would escape its bounds and leak checks.
#if defined(__SANITIZE_ADDRESS__)
#define GORBLET_PLAIN_BUFFERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GORBLET_PLAIN_BUFFERS 1
#endif
#endif

#if defined(__linux__) && !defined(GORBLET_PLAIN_BUFFERS)
#include <sys/mman.h>
#define GORBLET_HUGE_BUFFERS 1
#endif

namespace gorblet::memory {

namespace {

#ifdef GORBLET_HUGE_BUFFERS

constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;

std::size_t rounded_to_huge_pages(std::size_t bytes) {
    return (bytes + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
}

/// A mapping of whole 2 MiB pages on a 2 MiB boundary: the kernel only backs
/// an aligned 2 MiB stretch of a mapping with a huge page, and mmap itself
/// promises 4 KiB. So one page more is mapped and the unaligned ends cut off.
void* map_huge(std::size_t bytes) {
    const std::size_t length = rounded_to_huge_pages(bytes);
    if (length < bytes || length > SIZE_MAX - huge_page_bytes)
        throw std::bad_alloc();
    void* raw = mmap(nullptr, length + huge_page_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto aligned = (start + huge_page_bytes - 1) / huge_page_bytes * huge_page_bytes;
    const std::size_t head = aligned - start;
    if (head > 0)
        munmap(raw, head);
    munmap(reinterpret_cast<void*>(aligned + length), huge_page_bytes - head);
    void* block = reinterpret_cast<void*>(aligned);
    // Only a hint: where the kernel has no huge pages to give, or they are
    // switched off, the block works with small pages all the same.
    madvise(block, length, MADV_HUGEPAGE);
    return block;
}

/// Big blocks given back, kept for the next big buffer: a run frees its
/// buffers one phase before it asks for ones of the same size (the input
/// bytes, then a pause-free channel; the whole input, then the result), and
/// memory the process has already touched costs nothing to hand out again,
/// while the kernel must zero fresh memory first. The kept blocks are
/// memory that was in use a moment before and is given back as soon as a
/// big buffer does not fit in one, so a run never holds more than it
/// would at its fullest without them.
struct Kept {
    void* block = nullptr;
    std::size_t length = 0;
};

std::mutex kept_lock;
std::array<Kept, 2> kept; // the older first; an empty place only at the end

void unmap_kept() {
    for (Kept& k : kept) {
        if (k.block != nullptr)
            munmap(k.block, k.length);
        k = Kept{};
    }
}

void* map_big(std::size_t bytes) {
    const std::size_t length = rounded_to_huge_pages(bytes);
    const std::lock_guard lock(kept_lock);
    Kept* best = nullptr;
    for (Kept& k : kept)
        if (k.block != nullptr && k.length >= length &&
            (best == nullptr || k.length < best->length))
            best = &k;
    if (best == nullptr) {
        unmap_kept();
        return map_huge(bytes);
    }
    const Kept k = std::exchange(*best, Kept{});
    if (kept.front().block == nullptr)
        std::swap(kept.front(), kept.back());
    if (k.length > length)
        munmap(static_cast<char*>(k.block) + length, k.length - length);
    return k.block;
}

void keep(void* block, std::size_t length) {
    const std::lock_guard lock(kept_lock);
    if (kept.back().block != nullptr) {
        munmap(kept.front().block, kept.front().length);
        kept.front() = std::exchange(kept.back(), Kept{});
    }
    (kept.front().block == nullptr ? kept.front() : kept.back()) = {block, length};
}

#endif

} // namespace

void* allocate_buffer(std::size_t bytes) {
#ifdef GORBLET_HUGE_BUFFERS
    if (bytes >= big_buffer_bytes) {
        return map_big(bytes);
    }
#endif
    return ::operator new(bytes);
}

void free_buffer(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifdef GORBLET_HUGE_BUFFERS
    if (bytes >= big_buffer_bytes) {
        keep(block, rounded_to_huge_pages(bytes));
        return;
    }
#endif
    ::operator delete(block);
}

void release_kept_buffers() noexcept {
#ifdef GORBLET_HUGE_BUFFERS
    const std::lock_guard lock(kept_lock);
    unmap_kept();
#endif
}

} // namespace gorblet::memory
