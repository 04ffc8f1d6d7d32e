/*
 * Transfer threads append finished lines under a lock, and the showing thread takes the whole
 * batch at once.
 */
#include "tools/nvTraceLines.h"

#include "tools/nvCommandLine.h"

namespace nv {

TTransferTrace TTraceLines::Collector() {
    return [this](TTraceDirection direction, const std::string& line) { Add(direction, line); };
}

void TTraceLines::Add(TTraceDirection direction, const std::string& line) {
    // Formatted before locking, so threads wait for each other only during the append.
    std::string shown = Shown(direction, line);
    const std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(std::move(shown));
}

std::vector<std::string> TTraceLines::Take() {
    std::vector<std::string> taken;
    const std::lock_guard<std::mutex> hold(lock_);
    // Swapping empties lines_ without copying strings under the lock.
    taken.swap(lines_);
    return taken;
}

std::string TTraceLines::Shown(TTraceDirection direction, const std::string& line) {
    return (direction == TTraceDirection::Sent ? "> " : "< ") + Printable(line);
}

}  // namespace nv
