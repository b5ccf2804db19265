/*
 * Tests the allocation functions directly and through vectors that use the allocator. Blocks
 * around the size threshold are filled, read back and freed with the byte count they were
 * requested with, in an order that lets later requests meet blocks given back earlier. A ramp,
 * where each value equals its index, then shows whether a vector's contents survive its moves
 * between blocks. Impossible sizes must throw.
 */
#include "memory/BigBuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

using namespace gorblet::memory;

namespace {

using Values = std::vector<std::int32_t, DefaultInitAllocator<std::int32_t>>;

static_assert(std::is_same_v<std::allocator_traits<DefaultInitAllocator<int>>::rebind_alloc<char>,
                             DefaultInitAllocator<char>>);
// Equal allocators may free each other's blocks, so this must hold across element types too.
static_assert(DefaultInitAllocator<int>() == DefaultInitAllocator<char>());

constexpr std::size_t mib = std::size_t{1} << 20;

TEST(BigBuffer, EveryBlockHoldsWhatWasAskedFor) {
    const struct {
        const char* name;
        std::size_t bytes;
    } cases[] = {
        {"empty", 0},
        {"one byte", 1},
        {"small", 4095},
        {"just below the huge-page size", big_buffer_bytes - 1},
        {"exactly the huge-page size", big_buffer_bytes},
        {"not a whole number of 2 MiB pages", big_buffer_bytes + 3 * mib + 5},
        {"an hour of one channel", 635'040'000},
        // Served from the hour's block, given back just before.
        {"smaller than the block given back", big_buffer_bytes + 1},
        {"as big as the block given back", big_buffer_bytes + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* block = static_cast<unsigned char*>(allocate_buffer(c.bytes));
        // Zero bytes must give a non-null block as well.
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        if (c.bytes > 0) {
            // Every byte must be writable, the last one included.
            std::memset(block, 0xA5, c.bytes);
            EXPECT_EQ(block[0], 0xA5);
            EXPECT_EQ(block[c.bytes / 2], 0xA5);
            EXPECT_EQ(block[c.bytes - 1], 0xA5);
        }
        free_buffer(block, c.bytes);
    }
    // With the kept blocks released, a big request must still work; the second release leaves
    // nothing kept for later tests.
    release_kept_buffers();
    void* again = allocate_buffer(big_buffer_bytes);
    std::memset(again, 1, big_buffer_bytes);
    free_buffer(again, big_buffer_bytes);
    release_kept_buffers();
}

void expect_ramp(const Values& values, std::size_t count) {
    ASSERT_EQ(values.size(), count);
    // Stops at the first wrong value, so a broken move gives one failure, not millions.
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] != static_cast<std::int32_t>(i))
            return ADD_FAILURE() << "value " << i << " is " << values[i];
}

// `count` is the final size, not the number added: from 1000 values, a count of 1000 adds none.
void add_ramp(Values& values, std::size_t count) {
    for (std::size_t i = values.size(); i < count; ++i)
        values.push_back(static_cast<std::int32_t>(i));
}

TEST(BigBuffer, AChannelKeepsItsValuesWhenItMovesBetweenSmallAndBigBlocks) {
    const std::size_t big = big_buffer_bytes / sizeof(std::int32_t);
    Values values;
    add_ramp(values, 1000);
    // Moves 4000 bytes into a block four bytes over the threshold.
    values.reserve(big + 1);
    EXPECT_GE(values.capacity(), big + 1);
    expect_ramp(values, 1000);

    add_ramp(values, big + 1);
    values.reserve(3 * big);
    add_ramp(values, 3 * big);
    expect_ramp(values, 3 * big);

    values.resize(10);
    values.shrink_to_fit();
    expect_ramp(values, 10);

    // The temporary takes the block and frees it at the end of the statement.
    Values().swap(values);
    EXPECT_EQ(values.capacity(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
#define SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED 1
#endif
#endif

TEST(BigBuffer, MemoryThatCannotBeHadIsBadAlloc) {
#ifdef SANITIZED
    GTEST_SKIP() << "AddressSanitizer ends the program on a failed allocation";
#else
    EXPECT_THROW(allocate_buffer(SIZE_MAX / 2), std::bad_alloc);
    EXPECT_THROW(allocate_buffer(SIZE_MAX), std::bad_alloc);
    // Counted in elements: times four bytes, this no longer fits in size_t.
    EXPECT_THROW(DefaultInitAllocator<std::int32_t>().allocate(SIZE_MAX / 2), std::bad_alloc);
#endif
}

} // namespace
