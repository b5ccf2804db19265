#include "app/progress.h"

#include "app/escape.h"

#include <cstdio>
#include <ostream>
#include <string>

namespace {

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

ProgressObserver::ProgressObserver(std::ostream& stream, bool showBar)
    : err(stream), bar(showBar) {}

ProgressObserver::~ProgressObserver() {
    clear();
}

void ProgressObserver::began(Phase) {
    phaseStart = Clock::now();
    lastDraw = {};
}

void ProgressObserver::ended(Phase) {
    clear();
}

void ProgressObserver::clear() {
    if (shown)
        err << "\r\033[K" << std::flush;
    shown = false;
}

void ProgressObserver::progress(Phase phase, std::int64_t done, std::int64_t total) {
    if (!bar || total <= 0)
        return;
    const Clock::time_point now = Clock::now();
    if (shown && now - lastDraw < std::chrono::milliseconds(100))
        return;
    lastDraw = now;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    const double elapsed = std::chrono::duration<double>(now - phaseStart).count();
    constexpr int width = 30;
    const int filled = static_cast<int>(fraction * width);
    std::string line = phase == Phase::removePauses ? "reading " : "writing ";
    line += '[';
    line.append(static_cast<std::size_t>(filled), '=');
    line.append(static_cast<std::size_t>(width - filled), ' ');
    char percent[8];
    std::snprintf(percent, sizeof percent, "] %3d%%", static_cast<int>(fraction * 100));
    line += percent;
    line += "  " + clock_text(elapsed) + " elapsed";
    if (fraction > 0.01)
        line += ", " + clock_text(elapsed * (1 - fraction) / fraction) + " left";
    err << "\r" << line << "\033[K" << std::flush;
    shown = true;
}

void ProgressObserver::warning(const std::string& text) {
    clear();
    err << "gorblet: warning: " << printable(text) << '\n' << std::flush;
}
