#include "tools/nvgetProgress.h"

#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Format.h"

namespace nv {

TProgressDisplay::TProgressDisplay(std::FILE* out, bool quiet)
    : out_(out), quiet_(quiet), terminal_(isatty(fileno(out)) == 1) {}

std::string TProgressDisplay::FormatBytes(double bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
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
    if (drawn_ && now - lastShown_ < interval && !(total > 0 && done >= total)) return;
    lastShown_ = now;
    drawn_ = true;
    std::string line;
    if (total > 0) {
        const double share = static_cast<double>(done) / static_cast<double>(total);
        std::string left = "--";
        if (bytesPerSecond > 0) {
            const auto seconds = static_cast<long long>(static_cast<double>(total - done) / bytesPerSecond);
            left = Format("%lld:%02lld", seconds / 60, seconds % 60);
        }
        line = Format("%3d%% %s of %s, %s/s, %s left", static_cast<int>(share * 100), FormatBytes(double(done)).c_str(),
                      FormatBytes(double(total)).c_str(), FormatBytes(bytesPerSecond).c_str(), left.c_str());
        if (terminal_) {
            const int width = 30;
            const int filled = static_cast<int>(share * width);
            line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                   std::string(static_cast<std::size_t>(width - filled), ' ') + "] " + line;
        }
    } else {
        line = Format("%s, %s/s", FormatBytes(double(done)).c_str(), FormatBytes(bytesPerSecond).c_str());
    }
    if (terminal_)
        std::fprintf(out_, "\r%-79s", line.c_str());
    else
        std::fprintf(out_, "progress: %s\n", line.c_str());
    std::fflush(out_);
}

void TProgressDisplay::Note(const std::string& line) {
    if (quiet_) return;
    // Over the bar, which the next update draws again below.
    std::fprintf(out_, terminal_ && drawn_ ? "\r%-79s\n" : "%s\n", line.c_str());
    std::fflush(out_);
    drawn_ = false;
}

void TProgressDisplay::Finish() {
    if (!quiet_ && terminal_ && drawn_) std::fputc('\n', out_);
}

}  // namespace nv
