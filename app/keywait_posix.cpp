// The closing key wait on POSIX systems: one key in non-canonical mode on a
// terminal, one character or the end of input anywhere else.

#include "app/keywait.h"
#include "app/keywait_platform.h"
#include "io/SignalCleanup.h"

#include <cerrno>
#include <csignal>
#include <iostream>

#include <termios.h>
#include <unistd.h>

namespace gorblet::app {

using namespace gorblet::io;

namespace {

// The signals that end a run at the key prompt from outside (Ctrl-C, Ctrl-\,
// a kill, a closed terminal window: io/SignalCleanup.h) and Ctrl-Z, which
// stops it until the shell continues it. Each of them would otherwise leave
// the shell behind without echo and line editing.

// Read by the signal handlers, so kept in plain static storage.
termios saved_terminal;
termios raw_terminal;
struct sigaction saved_stop_action;
struct sigaction stop_action;

void restore_terminal() {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
}

extern "C" void restore_and_stop(int) {
    const int saved_errno = errno;
    restore_terminal();
    // Stopped by the default action, the shell sees a job stopped by Ctrl-Z.
    // It takes effect once the pending signal is let through, and the handler
    // goes on from there when the job is continued (fg), the wait with it.
    raise_with_default_action(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_terminal);
    sigaction(SIGTSTP, &stop_action, nullptr);
    errno = saved_errno;
}

void install_handlers() {
    add_signal_cleanup(restore_terminal);
    // One handler at a time: a stop between giving the terminal back and
    // ending would set it raw again when continued, and leave it so.
    stop_action = {};
    stop_action.sa_handler = restore_and_stop;
    stop_action.sa_mask = cleanup_signals();
    sigaction(SIGTSTP, nullptr, &saved_stop_action);
    // A stop ignored by whoever started us stays ignored.
    if (saved_stop_action.sa_handler != SIG_IGN)
        sigaction(SIGTSTP, &stop_action, nullptr);
}

void remove_handlers() {
    remove_signal_cleanup(restore_terminal);
    sigaction(SIGTSTP, &saved_stop_action, nullptr);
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
    raw_terminal = saved_terminal;
    raw_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw_terminal.c_cc[VMIN] = 1;
    raw_terminal.c_cc[VTIME] = 0;

    install_handlers();
    // Keys typed while the run was busy are dropped, so the prompt waits for
    // a key pressed after it was shown. The prompt comes only once the
    // terminal is switched: a key sent in reply to it is never dropped.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw_terminal);
    std::cout << key_prompt << std::flush;
    read_one_byte();
    // A signal that comes while the terminal is given back waits until the
    // handlers are gone: a stop in between would set it raw again on fg.
    const sigset_t handled = cleanup_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &handled, &before);
    // Flushing again drops the rest of a multi-byte key (an arrow, a function
    // key), which the shell would otherwise receive as typed text.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    remove_handlers();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

} // namespace

bool input_is_keyboard() {
    return isatty(STDIN_FILENO) != 0;
}

void wait_on_keyboard() {
    wait_on_terminal();
}

} // namespace gorblet::app
