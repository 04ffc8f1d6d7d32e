#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace nv {

// Shows a download's progress: a line redrawn in place on a terminal, as wide as the terminal
// (a bar only from 40 columns on), plain lines otherwise, and nothing when quiet. Updates are
// throttled so that showing costs nothing per batch.
class TProgressDisplay {
public:
    TProgressDisplay(std::FILE* out, bool quiet);

    // `total` 0: unknown size.
    void Update(std::int64_t done, std::int64_t total, double bytesPerSecond);
    // Ends the bar's line, so that what comes next starts a line of its own; the next update
    // draws the bar again below.
    void Finish();
    // Shows `line` on a line of its own, above the bar on a terminal.
    void Note(const std::string& line);

    static std::string FormatBytes(double bytes);

private:
    // The terminal's columns, read again after it was resized.
    int Columns();

    std::FILE* out_;
    bool quiet_;
    bool terminal_;
    int columns_ = 0;
    std::int64_t lastShown_ = 0;  // monotonic milliseconds
    bool drawn_ = false;
};

}  // namespace nv
