#pragma once

// What must be undone when a signal ends the program from outside (POSIX
// only): a temporary file's name removed, the terminal given back.

#include <csignal>

namespace gorblet::io {

/// A cleanup runs inside a signal handler: it may call only
/// async-signal-safe functions, on plain static storage.
using SignalCleanupFn = void (*)();

/// Registers `cleanup` for SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-C,
/// Ctrl-\, a kill, a closed terminal window). While any cleanup is
/// registered, such a signal runs every registered one and then ends the
/// program as it would have without them: the signal is raised again with
/// its default action, so that the shell sees the usual status. A signal
/// that whoever started the program ignored (nohup) stays ignored, and one
/// for which the program had a handler of its own (an interpreter that
/// embeds this code) goes to that handler, and no cleanup runs. False
/// when more cleanups are registered than the registry holds (8); the
/// cleanup is then not run. Safe to call from any thread.
bool add_signal_cleanup(SignalCleanupFn cleanup);

/// Unregisters `cleanup`; the last one gone, the signals get back the
/// actions they had before the first.
void remove_signal_cleanup(SignalCleanupFn cleanup);

/// Gives `sig` its default action again and raises it; for a handler, in
/// which the signal stays blocked until the handler returns.
void raise_with_default_action(int sig);

/// Holds back, for its scope and in every thread, the signals the cleanups
/// run on: one that arrives meanwhile ends the program (cleanups first) once
/// the last hold is let go, as if it had come then. For work that must not
/// be cut in two, as putting a set of files in place. Holds nest.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

/// The signals the cleanups run on, and SIGTSTP: blocked while the cleanups
/// run, and for a scope by code that changes what a cleanup would undo.
sigset_t cleanup_signals();

} // namespace gorblet::io
