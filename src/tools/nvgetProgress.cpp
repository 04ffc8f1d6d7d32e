/*
 * Writes one status line about a running transfer to a stream. Update turns byte counts and a
 * speed into text, then prints it as a plain line on a non-terminal, or cuts it to the width and
 * redraws it over the last one. While drawn_ is false, as at the start and after Note or Finish,
 * the next Update skips the throttle. The SIGWINCH handler only raises a flag; the width is read
 * at the next draw.
 */
#include "tools/nvgetProgress.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "norvane/platform/Clock.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// Below this width, or when the text leaves less room than a short bar, the line is the text
// alone.
constexpr int kNarrowestTerminalWithBar = 40;
constexpr int kShortestBar = 10;
constexpr const char* kClearToEnd = "\x1b[K";

std::atomic<bool> resized{true};

void OnResize(int) { resized = true; }

}  // namespace

TProgressDisplay::TProgressDisplay(std::FILE* out, bool quiet)
    : out_(out), quiet_(quiet), terminal_(isatty(fileno(out)) == 1) {
    if (!terminal_ || quiet_) return;
    struct sigaction action {};
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

int TProgressDisplay::Columns() {
    // The flag starts true, so the first call reads the width. It is cleared before the ioctl, so
    // a resize that comes in between is caught by the next call.
    if (resized.exchange(false)) {
        winsize size{};
        columns_ =
            ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    }
    return columns_;
}

std::string TProgressDisplay::FormatBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // 1536 becomes 1.5 KiB. The limit of 4 keeps the index inside units, so 2048 TiB stays in TiB.
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? Format("%.0f %s", bytes, units[unit]) : Format("%.1f %s", bytes, units[unit]);
}

void TProgressDisplay::Update(std::int64_t done, std::int64_t total, double bytesPerSecond) {
    if (quiet_) return;
    const std::int64_t now = QueryPerformanceCounter() / 1000000;
    const std::int64_t interval = terminal_ ? 100 : 1000;
    // Completion is exempt from the throttle, so that the end of a transfer of known size is
    // shown.
    if (drawn_ && now - lastShown_ < interval && !(total > 0 && done >= total)) return;
    lastShown_ = now;
    drawn_ = true;
    std::string line;
    if (total > 0) {
        const double share = static_cast<double>(done) / static_cast<double>(total);
        std::string left = "--";
        if (bytesPerSecond > 0) {
            // 1500 bytes left at 20 a second give 75 seconds, shown as 1:15; hours stay in the
            // minutes.
            const auto seconds = static_cast<long long>(static_cast<double>(total - done) / bytesPerSecond);
            left = Format("%lld:%02lld", seconds / 60, seconds % 60);
        }
        line = Format("%3d%% %s of %s, %s/s, %s left", static_cast<int>(share * 100),
                      FormatBytes(double(done)).c_str(), FormatBytes(double(total)).c_str(),
                      FormatBytes(bytesPerSecond).c_str(), left.c_str());
    } else {
        line = Format("%s, %s/s", FormatBytes(double(done)).c_str(), FormatBytes(bytesPerSecond).c_str());
    }
    if (!terminal_) {
        std::fprintf(out_, "progress: %s\n", line.c_str());
        std::fflush(out_);
        return;
    }
    // The last column stays free: a line that fills it wraps on some terminals.
    const int columns = Columns();
    const int room = columns - 1;
    // With 80 columns and 40 characters of text, 79 - 40 - 3 leaves a bar of 36.
    const int barWidth = room - static_cast<int>(line.size()) - 3;  // "[", "] "
    if (total > 0 && columns >= kNarrowestTerminalWithBar && barWidth >= kShortestBar) {
        // Without the cap, more bytes than the total would make barWidth - filled negative, a huge
        // count once cast to size_t.
        const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
        const int filled = static_cast<int>(share * barWidth);
        line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(barWidth - filled), ' ') + "] " + line;
    }
    // Cut before the escape sequence is added, so that the sequence stays whole.
    line.resize(std::min(line.size(), static_cast<std::size_t>(std::max(room, 0))));
    std::fprintf(out_, "\r%s%s", line.c_str(), kClearToEnd);
    std::fflush(out_);
}

void TProgressDisplay::Note(const std::string& line) {
    if (quiet_) return;
    // Over the bar, which the next update draws again below.
    if (terminal_ && drawn_)
        std::fprintf(out_, "\r%s%s\n", kClearToEnd, line.c_str());
    else
        std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    drawn_ = false;
}

void TProgressDisplay::Finish() {
    if (!quiet_ && terminal_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
    drawn_ = false;
}

}  // namespace nv
