#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gorblet::run {

/// Runs a job for every talker on threads of its own, each talker always
/// on the same one (talker k on thread k mod threads), while the caller
/// goes on: start() hands the job out, wait() waits for it to be done.
/// A build without threads does each job on the caller, in start().
class TalkerPool {
public:
    using Job = std::function<void(std::size_t, std::size_t)>;

    TalkerPool(std::size_t talkers, int threads);
    ~TalkerPool();
    TalkerPool(const TalkerPool&) = delete;
    TalkerPool& operator=(const TalkerPool&) = delete;

    std::size_t size() const { return workers; }

    /// Starts job(k, worker) for every talker; one job at a time.
    void start(Job work);

    /// Set once the caller heard an interrupt while it waited: the parts
    /// of the job stop where they next read.
    const std::atomic<bool>& abandoned() const { return stop; }

    /// Waits for the job started last; the first exception of any of its
    /// parts is thrown here. The caller hears its interrupts meanwhile (a
    /// block that shifts voices is seconds of work): one stops the job's
    /// parts and is thrown once they are all over, so that none reads what
    /// the caller lets go.
    void wait();

private:
    void serve(std::size_t w);

    const std::size_t count;
    const std::size_t workers;
    std::mutex lock;
    std::condition_variable changed;
    Job job;
    std::size_t busy = 0;    // threads still at the job
    std::uint64_t round = 0; // jobs started
    bool stopping = false;
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::vector<std::thread> helpers;
};

} // namespace gorblet::run
