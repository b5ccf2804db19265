/*
 * Opens a pseudo-terminal pair and plays the user at its master end: bytes written there arrive as
 * keyboard input on the terminal side, and what is printed on that side is read back from the
 * master. The object owns both descriptors until it is destroyed. The free functions stand apart
 * from it, one probing for pseudo-terminal support and one emptying a descriptor.
 */
#include "terminal.h"

#include "process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace e2e {

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        fail_system("posix_openpt");
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0)
        fail_system("ptsname_r");
    name_ = name;
    // Kept open for the object's whole life: on Linux a master read fails with EIO once no
    // terminal end is open, and read_until would give up.
    terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0)
        fail_system("open pts");
}

PseudoTerminal::~PseudoTerminal() {
    close(master_);
    close(terminal_);
}

termios PseudoTerminal::modes() const {
    termios t{};
    if (tcgetattr(terminal_, &t) != 0)
        fail_system("tcgetattr");
    return t;
}

void PseudoTerminal::resize(unsigned short columns, unsigned short rows) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    if (ioctl(master_, TIOCSWINSZ, &size) != 0)
        fail_system("ioctl TIOCSWINSZ");
}

void PseudoTerminal::type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        fail_system("write to terminal");
}

// Text already in shown succeeds without reading; searching the whole string also finds text split
// across two reads.
bool PseudoTerminal::read_until(std::string& shown, const std::string& text,
                                std::chrono::steady_clock::time_point deadline) {
    while (shown.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Also keeps a negative timeout, which means wait forever, from reaching poll.
        if (left.count() <= 0)
            return false;
        pollfd fd{master_, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            fail_system("poll");
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

// An empty result means one can be opened.
std::string pseudo_terminal_unavailable() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return std::string("no pseudo-terminal here: posix_openpt: ") + std::strerror(errno);
    close(master);
    return {};
}

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    // An interrupted read is retried; end of file or another error ends the loop.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

} // namespace e2e
