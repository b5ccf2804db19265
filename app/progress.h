#pragma once

// What the command line shows of a run on standard error.

#include "run/Run.h"

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>

namespace gorblet::app {

using namespace gorblet::run;

/// The columns of the terminal on standard error, as it reports them now;
/// 0 where it reports none.
int terminal_columns();

/// Shows warnings as "gorblet: warning: ..." lines and, when `bar` is set
/// (standard error is a terminal and the run is not quiet), a progress bar
/// redrawn in place at most ten times a second: the phase, the percentage,
/// the time so far and the time left. Each redraw fits the width `columns`
/// gives at that moment (80 where it gives 0), so the bar follows a resize
/// and never wraps. The bar is cleared when its phase ends, so nothing of
/// it stays on the screen.
///
/// A batch shows its rows on the same bar, labelled `label` instead of the
/// phase's name, with its messages printed through line().
class ProgressObserver : public Observer {
public:
    ProgressObserver(std::ostream& err, bool bar, std::function<int()> columns = terminal_columns,
                     std::string label = {});
    ~ProgressObserver() override;

    void began(Phase phase) override;
    void ended(Phase phase) override;
    void progress(Phase phase, std::int64_t done, std::int64_t total) override;
    void warning(const std::string& text) override;
    /// `text` on a line of its own, the bar cleared first (and drawn again
    /// at the next progress).
    void line(const std::string& text);

private:
    using Clock = std::chrono::steady_clock;
    void clear();

    std::ostream& err;
    bool bar;
    std::function<int()> columns;
    std::string label;
    bool shown = false;
    Clock::time_point phase_start;
    Clock::time_point last_draw;
};

/// The bar's line for `fraction` of `phase` done after `elapsed` seconds,
/// shorter than `columns` (the last column stays empty: a terminal whose
/// cursor reaches it may wrap, and clearing from there would erase it).
/// What fits the least goes first: the time left, then the time so far,
/// then the bar itself, which narrows to 10 cells before any part goes.
std::string progress_line(Phase phase, double fraction, double elapsed, int columns);
/// The same under another label than a phase's.
std::string progress_line(const std::string& label, double fraction, double elapsed, int columns);

} // namespace gorblet::app
