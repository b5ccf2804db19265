#include "io/SignalCleanup.h"

#include <atomic>
#include <mutex>

namespace gorblet::io {

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int ending_count = sizeof ending_signals / sizeof ending_signals[0];
constexpr int cleanup_capacity = 8;

// Read by the signal handler, so kept in plain static storage; the entries
// are lock-free atomics, which a handler may read.
std::atomic<SignalCleanupFn> cleanups[cleanup_capacity];
std::mutex registry_lock;
int registered = 0;
struct sigaction saved_actions[ending_count];

// While holds > 0 an ending signal is only noted in `pending`. The handler
// notes it before it looks at the holds again, and the last hold looks at
// `pending` after it has gone: whichever comes second ends the program, so
// no signal is lost between them.
std::atomic<int> holds{0};
std::atomic<int> pending{0};

void nothing_to_clean() {}

/// The handler the program had for `sig` before ours, when it had one of
/// its own (an interpreter embedding us, which decides what a signal does).
struct sigaction* handler_before(int sig) {
    for (int k = 0; k < ending_count; ++k)
        if (ending_signals[k] == sig) {
            struct sigaction& before = saved_actions[k];
            const bool own = (before.sa_flags & SA_SIGINFO) != 0 ||
                             (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN);
            return own ? &before : nullptr;
        }
    return nullptr;
}

extern "C" void clean_up_and_reraise(int sig, siginfo_t* info, void* context) {
    if (holds.load() > 0) {
        pending.store(sig);
        if (holds.load() > 0)
            return;
    }
    // Not ours to end the program: the handler before ours hears of it,
    // and what it does (a Python KeyboardInterrupt) unwinds the run.
    if (struct sigaction* before = handler_before(sig)) {
        if ((before->sa_flags & SA_SIGINFO) != 0)
            before->sa_sigaction(sig, info, context);
        else
            before->sa_handler(sig);
        return;
    }
    for (const auto& cleanup : cleanups)
        if (const SignalCleanupFn fn = cleanup.load())
            fn();
    // The default action ends the program as soon as the handler returns,
    // with the status a shell expects.
    raise_with_default_action(sig);
}

} // namespace

EndingSignalsHeld::EndingSignalsHeld() {
    // The handler must be in place for a signal to be held rather than
    // take its default action at once.
    add_signal_cleanup(nothing_to_clean);
    holds.fetch_add(1);
}

EndingSignalsHeld::~EndingSignalsHeld() {
    if (holds.fetch_sub(1) > 1)
        return;
    remove_signal_cleanup(nothing_to_clean);
    // Raised again now: to the cleanups still registered, or to the action
    // the signal had before (a Python interpreter's own, say).
    if (const int sig = pending.exchange(0))
        raise(sig);
}

void raise_with_default_action(int sig) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending_signals)
        sigaddset(&set, sig);
    // A stop between a cleanup and the end would leave a terminal given back
    // to be set up again on fg.
    sigaddset(&set, SIGTSTP);
    return set;
}

namespace {

/// The registry's entry that holds `cleanup` (a free one for nullptr), or
/// nullptr when there is none; call under the registry's lock.
std::atomic<SignalCleanupFn>* entry_holding(SignalCleanupFn cleanup) {
    for (auto& entry : cleanups)
        if (entry.load() == cleanup)
            return &entry;
    return nullptr;
}

} // namespace

bool add_signal_cleanup(SignalCleanupFn cleanup) {
    const std::lock_guard lock(registry_lock);
    std::atomic<SignalCleanupFn>* entry = entry_holding(nullptr);
    if (entry == nullptr)
        return false;
    entry->store(cleanup);
    if (registered++ == 0) {
        struct sigaction action {};
        action.sa_sigaction = clean_up_and_reraise;
        action.sa_flags = SA_SIGINFO;
        action.sa_mask = cleanup_signals();
        for (int k = 0; k < ending_count; ++k) {
            sigaction(ending_signals[k], nullptr, &saved_actions[k]);
            if (saved_actions[k].sa_handler != SIG_IGN)
                sigaction(ending_signals[k], &action, nullptr);
        }
    }
    return true;
}

void remove_signal_cleanup(SignalCleanupFn cleanup) {
    const std::lock_guard lock(registry_lock);
    std::atomic<SignalCleanupFn>* entry = entry_holding(cleanup);
    if (entry == nullptr)
        return;
    entry->store(nullptr);
    if (--registered == 0)
        for (int k = 0; k < ending_count; ++k)
            sigaction(ending_signals[k], &saved_actions[k], nullptr);
}

} // namespace gorblet::io
