/*
 * Fixed helper threads sleep on one condition variable, which announces both a new round and the
 * end of one. The caller hands out a job under the lock, goes on with its own work, then must
 * collect the round with wait() before starting another, since helpers read the shared job
 * unlocked.
 */
#include "run/TalkerPool.h"

#include "run/Run.h"

#include <algorithm>
#include <chrono>

namespace gorblet::run {

TalkerPool::TalkerPool(std::size_t talkers, int threads)
    : count(talkers), workers(static_cast<std::size_t>(std::max(threads, 1))) {
#if defined(GORBLET_NO_THREADS)
    // A build without threads does each job on the caller, in start().
#else
    for (std::size_t w = 0; w < workers; ++w)
        helpers.emplace_back([this, w] { serve(w); });
#endif
}

TalkerPool::~TalkerPool() {
    {
        // Helpers test stopping before the round, so setting it while a job is pending could make
        // one skip its share.
        std::unique_lock guard(lock);
        changed.wait(guard, [this] { return busy == 0; });
        stopping = true;
    }
    changed.notify_all();
    for (std::thread& t : helpers)
        t.join();
}

void TalkerPool::start(Job work) {
#if defined(GORBLET_NO_THREADS)
    try {
        for (std::size_t k = 0; k < count; ++k)
            work(k, k % workers);
    } catch (...) {
        failure = std::current_exception();
    }
#else
    {
        const std::lock_guard guard(lock);
        job = std::move(work);
        busy = workers;
        ++round;
    }
    changed.notify_all();
#endif
}

void TalkerPool::wait() {
    std::unique_lock guard(lock);
    bool interrupted = false;
    // Wakes every 20 ms to hear interrupts, and keeps looping after one until busy is 0.
    while (!changed.wait_for(guard, std::chrono::milliseconds(20), [this] { return busy == 0; })) {
        guard.unlock();
        try {
            check_interrupt();
        } catch (const Interrupted&) {
            interrupted = true;
            stop = true;
        }
        guard.lock();
    }
    // An interrupt outranks any exception from the parts, which is dropped.
    if (interrupted) {
        failure = nullptr;
        throw Interrupted{};
    }
    if (failure) {
        std::exception_ptr failed = failure;
        failure = nullptr;
        std::rethrow_exception(failed);
    }
}

void TalkerPool::serve(std::size_t w) {
    std::uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock guard(lock);
            // Comparing rounds lets a helper that starts late still find its job, and keeps a
            // finished one from repeating it.
            changed.wait(guard, [&] { return stopping || round != seen; });
            if (stopping)
                return;
            seen = round;
        }
        std::exception_ptr failed;
        try {
            // With 5 talkers and 2 workers, worker 0 takes 0, 2, 4 and worker 1 takes 1, 3.
            for (std::size_t k = w; k < count; k += workers)
                job(k, w);
        } catch (...) {
            failed = std::current_exception();
        }
        const std::lock_guard guard(lock);
        if (failed && !failure)
            failure = failed;
        // Reached after a failure or an empty share too, otherwise wait() would never return.
        if (--busy == 0)
            changed.notify_all();
    }
}

} // namespace gorblet::run
