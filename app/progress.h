#pragma once

// What the command line shows of a run on standard error.

#include "run/run.h"

#include <chrono>
#include <iosfwd>

/// Shows warnings as "gorblet: warning: ..." lines and, when `bar` is set
/// (standard error is a terminal and the run is not quiet), a progress bar
/// redrawn in place at most ten times a second: the phase, the percentage,
/// the time so far and the time left. The bar is cleared when its phase
/// ends, so nothing of it stays on the screen.
class ProgressObserver : public Observer {
public:
    ProgressObserver(std::ostream& err, bool bar);
    ~ProgressObserver() override;

    void began(Phase phase) override;
    void ended(Phase phase) override;
    void progress(Phase phase, std::int64_t done, std::int64_t total) override;
    void warning(const std::string& text) override;

private:
    using Clock = std::chrono::steady_clock;
    void clear();

    std::ostream& err;
    bool bar;
    bool shown = false;
    Clock::time_point phaseStart;
    Clock::time_point lastDraw;
};
