#pragma once

#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "norvane/platform/Dispatcher.h"
#include "norvane/transfer/nvSyncUtils.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The buffers of a download thread's read loop, and what becomes of each batch read into them.
// A batch is held until the thread would wait (for the network, or for a buffer), then the
// batches held are stored with one write and each is reported to the creating thread, where its
// report waits for its turn while the next batches are read into the other buffers. A buffer is
// read into again once its report has run. Small batches get several buffers, so that the
// creating thread takes many reports per wake-up; batches of 256 KiB and more get one, and each
// report is then waited for as it is made. Where no one needs the data, the window reports progress
// instead, the position reached, and the buffers are never held for it. Used by the reading thread
// only.
class NV_EXPORT TnvBatchWindow {
public:
    struct THooks {
        // Stores the bytes of consecutive batches, oldest first.
        std::function<void(std::span<const iovec> pieces)> Write;
        // After the write, for each batch in order: counts it; returns the resource offset just
        // after it.
        std::function<std::int64_t(int size)> Stored;
        // On the creating thread, for each stored batch; none when empty. The batch is followed by
        // a zero byte.
        std::function<void(std::int64_t position, const char* data, int size)> Report;
        // On the creating thread, with the offset after the last batch stored, when there is no
        // Report: at most one is queued at a time, and the creating thread is woken for it at most
        // once every kProgressInterval; one queued meanwhile runs at its next wake-up, whatever
        // wakes it, and the last before the loop ends always runs.
        std::function<void(std::int64_t position)> Progress;
        // Batches stored once this holds are not reported: had the thread waited for each report,
        // it would have ended before them.
        std::function<bool()> Stopped;
    };

    static constexpr int kWindowBytes = 256 * 1024;
    static constexpr int kMaxBuffers = 8;
    static constexpr std::chrono::milliseconds kProgressInterval{20};

    TnvBatchWindow(int batchSize, TnvThreadSynchronizer& synchronizer, THooks hooks);
    // Waits for the reports and the progress still queued; what they raise is dropped.
    ~TnvBatchWindow() = default;
    TnvBatchWindow(const TnvBatchWindow&) = delete;
    TnvBatchWindow& operator=(const TnvBatchWindow&) = delete;

    // The buffer for the next batch, of `size` bytes at most the batch size, once its last report
    // has run; what is held is stored first when that report has yet to run. Raises what the report
    // raised.
    char* NextBuffer(std::size_t size);
    // Holds the batch just read into NextBuffer's buffer.
    void Hold(std::uint32_t size);
    bool Holds() const { return held_ > 0; }
    std::int64_t HeldBytes() const { return heldBytes_; }
    // Stores the held batches with one write and starts their reports.
    void Store();
    // Stores what is held, then waits for every report, oldest first; raises what one raised.
    void Finish();
    // Finish, except that the progress report of the last batch is not made: its position is
    // returned for the caller to report (none when it was made already, when a progress call was
    // still on its way and took it, or when only data is reported).
    std::optional<std::int64_t> FinishLeavingLastProgress();
    // A report raised: the loop ends, and Finish raises it again.
    bool ReportFailed() const { return reportFailed_.load(); }

private:
    struct TBatch {
        std::vector<char> data;
        int size = 0;
        std::int64_t position = 0;
        std::function<void()> report;  // made once, so that a batch needs no allocation
        TSentCall sent;                // last: waited for before the rest goes
    };

    TBatch& Held(std::size_t i) { return batches_[(heldFirst_ + i) % batches_.size()]; }
    // On the creating thread: runs a report unless the loop has ended; what it raises ends the
    // loop.
    template <class TReport>
    void Run(const TReport& report);
    void StartProgress(std::int64_t position);

    TnvThreadSynchronizer& synchronizer_;
    THooks hooks_;
    std::atomic<bool> reportFailed_{false};  // set on the creating thread
    std::vector<TBatch> batches_;            // after what their reports use
    std::vector<iovec> pieces_;
    std::size_t next_ = 0;
    std::size_t heldFirst_ = 0;
    std::size_t held_ = 0;
    std::int64_t heldBytes_ = 0;
    std::atomic<std::int64_t> reached_{0};
    // Set while a progress call is queued and has not yet read reached_: a later position is then
    // left for it to take.
    std::atomic<bool> progressQueued_{false};
    std::function<void()> progress_;
    bool leaveLastProgress_ = false;
    std::optional<std::int64_t> lastProgress_;  // left by FinishLeavingLastProgress
    // A progress call may still be running when the next is queued: they take turns.
    std::size_t progressTurn_ = 0;
    std::chrono::steady_clock::time_point lastProgressWake_{};
    TSentCall progressSent_[2];  // last: waited for before the rest goes
};

}  // namespace nv
