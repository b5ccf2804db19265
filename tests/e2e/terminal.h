#pragma once

// A pseudo-terminal for whole runs of gorblet as in a console window.

#include <chrono>
#include <string>

#include <termios.h>

namespace e2e {

/// A pseudo-terminal pair. The test keeps the terminal side open too, to
/// read its modes while gorblet runs on it and after it ended.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& name() const { return name_; }

    termios modes() const;

    /// Gives the terminal this size, as a window resized to it does.
    void resize(unsigned short columns, unsigned short rows = 24);

    /// Types `keys` as a user would.
    void type(const std::string& keys);

    /// Reads what the terminal shows into `shown` until it holds `text`;
    /// false when the deadline passes first.
    bool read_until(std::string& shown, const std::string& text,
                    std::chrono::steady_clock::time_point deadline);

private:
    int master_ = -1;
    int terminal_ = -1;
    std::string name_;
};

/// Why this system gives no pseudo-terminal (no /dev/ptmx, say); empty
/// where it gives one.
std::string pseudo_terminal_unavailable();

/// Everything a descriptor gives until its end.
std::string drain(int fd);

} // namespace e2e
