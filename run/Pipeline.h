#pragma once

// Blocks of work done on several threads and taken in order on one.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace gorblet::run {

/// Runs work(block, slot, worker) for every block from 0 to `blocks` - 1 on
/// `workers` threads, and consume(block, slot) on the calling thread for
/// each in order, as soon as its work is done. A slot is one of
/// 2 x `workers` places for a block's result, reused once consumed, so the
/// memory stays that of a few blocks however many there are. The first
/// exception of any of them ends the whole and is thrown here.
template <typename Work, typename Consume>
void in_order(std::int64_t blocks, int workers, Work work, Consume consume) {
    if (workers <= 1) {
        for (std::int64_t b = 0; b < blocks; ++b) {
            work(b, 0, 0);
            consume(b, 0);
        }
        return;
    }
    const auto slots = static_cast<std::size_t>(2 * workers);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int64_t> done(slots, -1); // the block each slot holds, once worked
    std::int64_t next = 0;                     // the next block to work
    std::int64_t taken = 0;                    // blocks consumed so far
    std::exception_ptr failure;

    const auto worker = [&](int w) {
        for (;;) {
            std::int64_t b;
            {
                std::unique_lock guard(lock);
                // A block's slot is free once the block `slots` before it
                // has been consumed.
                changed.wait(guard, [&] {
                    return failure || next >= blocks ||
                           next < taken + static_cast<std::int64_t>(slots);
                });
                if (failure || next >= blocks)
                    return;
                b = next++;
            }
            try {
                work(b, static_cast<std::size_t>(b) % slots, w);
            } catch (...) {
                const std::lock_guard guard(lock);
                if (!failure)
                    failure = std::current_exception();
                changed.notify_all();
                return;
            }
            const std::lock_guard guard(lock);
            done[static_cast<std::size_t>(b) % slots] = b;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back(worker, w);
    const auto stop = [&] {
        {
            const std::lock_guard guard(lock);
            if (!failure)
                failure = std::make_exception_ptr(std::runtime_error("stopped"));
            changed.notify_all();
        }
        for (std::thread& t : threads)
            t.join();
    };
    try {
        for (std::int64_t b = 0; b < blocks; ++b) {
            const std::size_t slot = static_cast<std::size_t>(b) % slots;
            {
                std::unique_lock guard(lock);
                changed.wait(guard, [&] { return failure || done[slot] == b; });
                if (failure && done[slot] != b)
                    break;
            }
            consume(b, slot);
            const std::lock_guard guard(lock);
            ++taken;
            changed.notify_all();
        }
    } catch (...) {
        stop();
        throw;
    }
    std::exception_ptr failed;
    {
        const std::lock_guard guard(lock);
        failed = failure;
    }
    for (std::thread& t : threads)
        t.join();
    if (failed)
        std::rethrow_exception(failed);
}

} // namespace gorblet::run
