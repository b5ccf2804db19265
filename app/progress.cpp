/*
 * Draws a one-line progress bar on a stream and keeps it apart from the messages written there. A
 * phase's start sets the clock, each progress report becomes a fraction and, at most every 100 ms,
 * a redraw, and the phase's end, a message or destruction erases the bar. The flag `shown` ties
 * these together: a draw sets it, and erasing writes nothing without it. The text comes from
 * stateless functions that pick the longest form the width allows.
 */
#include "app/progress.h"

#include "audio/escape.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include "io/WindowsApi.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace gorblet::app {

using namespace gorblet::audio;

namespace {

/// What the bar assumes of a terminal that reports no width.
constexpr int default_columns = 80;

// Rounds to whole seconds before splitting, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
std::string clock_text(double seconds) {
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace

int terminal_columns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) == 0)
        return 0;
    // Both edges are inclusive: a window from 0 to 79 has 80 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

std::string progress_line(Phase phase, double fraction, double elapsed, int columns) {
    return progress_line(phase == Phase::remove_pauses ? "reading" : "writing", fraction, elapsed,
                         columns);
}

std::string progress_line(const std::string& label, double fraction, double elapsed, int columns) {
    const int room = (columns > 0 ? columns : default_columns) - 1;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    std::vector<std::string> tails;
    // The estimate divides by the fraction, so it waits until more than 1% is done. 30 seconds at
    // 0.25 leave 30 * 0.75 / 0.25 = 90.
    if (fraction > 0.01)
        tails.push_back("  " + clock_text(elapsed) + " elapsed, " +
                        clock_text(elapsed * (1 - fraction) / fraction) + " left");
    tails.push_back("  " + clock_text(elapsed) + " elapsed");
    tails.emplace_back();
    // The tails run from longest to empty, and the first that leaves 10 cells wins. For "reading"
    // at 50% after 30 seconds on 40 columns, the full tail leaves -1 cells, the elapsed time alone
    // leaves 10.
    for (const std::string& tail : tails) {
        constexpr int widest = 30;
        constexpr int narrowest = 10;
        const int left =
            room - static_cast<int>(label.size() + 4 + std::string(percent).size() + tail.size());
        const int width = left < widest ? left : widest;
        if (width < narrowest)
            continue;
        // Truncation keeps the last cell blank until the end: 0.99 of 30 cells fills 29. The
        // fraction must lie in 0 to 1, or a count of cells turns negative.
        const int filled = static_cast<int>(fraction * width);
        return label + " [" + std::string(static_cast<std::size_t>(filled), '=') +
               std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + percent + tail;
    }
    const std::string bare = label + " " + percent;
    if (static_cast<int>(bare.size()) <= room)
        return bare;
    if (static_cast<int>(std::string(percent).size()) <= room)
        return percent;
    return {};
}

ProgressObserver::ProgressObserver(std::ostream& stream, bool show_bar,
                                   std::function<int()> columns_now, std::string bar_label)
    : err(stream), bar(show_bar), columns(std::move(columns_now)), label(std::move(bar_label)) {}

ProgressObserver::~ProgressObserver() {
    clear();
}

void ProgressObserver::began(Phase) {
    phase_start = Clock::now();
    last_draw = {};
}

void ProgressObserver::ended(Phase) {
    clear();
}

void ProgressObserver::clear() {
    // Without a bar on screen no escape codes may reach the stream, which need not be a terminal.
    if (shown)
        err << "\r\033[K" << std::flush;
    shown = false;
}

void ProgressObserver::progress(Phase phase, std::int64_t done, std::int64_t total) {
    if (!bar || total <= 0)
        return;
    const Clock::time_point now = Clock::now();
    // The limit holds only while a bar is shown, so after a message has cleared it the next call
    // redraws at once.
    if (shown && now - last_draw < std::chrono::milliseconds(100))
        return;
    last_draw = now;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    const double elapsed = std::chrono::duration<double>(now - phase_start).count();
    // The width is read at every redraw, so that a resized window gets a
    // bar of its new width at the next one.
    const std::string text = label.empty() ? progress_line(phase, fraction, elapsed, columns())
                                           : progress_line(label, fraction, elapsed, columns());
    // Erasing after the text removes what a longer previous line left behind.
    err << "\r" << text << "\033[K" << std::flush;
    shown = true;
}

void ProgressObserver::warning(const std::string& text) {
    line("gorblet: warning: " + printable(text));
}

void ProgressObserver::line(const std::string& text) {
    clear();
    err << text << '\n' << std::flush;
}

} // namespace gorblet::app
