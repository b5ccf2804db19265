// The closing key wait on POSIX systems: one key in non-canonical mode on a
// terminal, one character or the end of input anywhere else.

#include "app/keywait.h"

#include <cerrno>
#include <csignal>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace {

// The signals that end a run at the key prompt from outside: Ctrl-C, a kill
// and a closed terminal window. Each of them would otherwise leave the shell
// behind without echo and line editing.
constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int signal_count = sizeof interrupting_signals / sizeof interrupting_signals[0];

// Read by the signal handler, so kept in plain static storage.
termios saved_terminal;
struct sigaction saved_actions[signal_count];

extern "C" void restore_and_reraise(int sig) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    // Still blocked while this handler runs: the default action ends the
    // process as soon as the handler returns, with the status a shell expects.
    raise(sig);
}

void install_handlers() {
    struct sigaction action {};
    action.sa_handler = restore_and_reraise;
    sigemptyset(&action.sa_mask);
    for (int sig : interrupting_signals)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < signal_count; ++i) {
        sigaction(interrupting_signals[i], nullptr, &saved_actions[i]);
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (saved_actions[i].sa_handler != SIG_IGN)
            sigaction(interrupting_signals[i], &action, nullptr);
    }
}

void remove_handlers() {
    for (int i = 0; i < signal_count; ++i)
        sigaction(interrupting_signals[i], &saved_actions[i], nullptr);
}

/// One byte straight from the terminal, past the dialogue's buffered input,
/// which belongs to the answers; nothing at the end or on an error.
void read_one_byte() {
    char c;
    while (read(STDIN_FILENO, &c, 1) < 0 && errno == EINTR) {
    }
}

void wait_on_terminal() {
    if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
        std::cout << key_prompt << std::flush;
        read_one_byte();
        return;
    }
    termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    install_handlers();
    // Keys typed while the run was busy are dropped, so the prompt waits for
    // a key pressed after it was shown. The prompt comes only once the
    // terminal is switched: a key sent in reply to it is never dropped.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
    std::cout << key_prompt << std::flush;
    read_one_byte();
    // Flushing again drops the rest of a multi-byte key (an arrow, a function
    // key), which the shell would otherwise receive as typed text.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    remove_handlers();
}

} // namespace

void wait_for_key() {
    if (isatty(STDIN_FILENO)) {
        wait_on_terminal();
    } else {
        // Through std::cin, which holds what the dialogue's reads took in
        // beyond the last answer: a pipe kept open after the answers ends the
        // wait with the line break that closed them instead of hanging.
        std::cout << key_prompt << std::flush;
        std::cin.get();
    }
    std::cout << '\n' << std::flush;
}
