#include "norvane/transfer/nvBatchWindow.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace nv {

TnvBatchWindow::TnvBatchWindow(int batchSize, TnvThreadSynchronizer& synchronizer, THooks hooks)
    : synchronizer_(synchronizer),
      hooks_(std::move(hooks)),
      batches_(static_cast<std::size_t>(std::clamp(kWindowBytes / std::max(batchSize, 1), 1, kMaxBuffers))),
      pieces_(batches_.size()) {
    if (!hooks_.Report && hooks_.Progress) {
        progress_ = [this] {
            progressQueued_.store(false);
            Run([this] { hooks_.Progress(reached_.load()); });
        };
    }
}

template <class TReport>
void TnvBatchWindow::Run(const TReport& report) {
    if (hooks_.Stopped() || reportFailed_.load()) return;
    try {
        report();
    } catch (...) {
        reportFailed_.store(true);
        throw;
    }
}

char* TnvBatchWindow::NextBuffer(std::size_t size) {
    TBatch& batch = batches_[next_];
    if (held_ == batches_.size() || (held_ > 0 && batch.sent.Outstanding())) Store();
    TDispatcher::Finish(batch.sent);
    // Grown as needed: a small file takes what it holds, not a whole batch in every buffer.
    if (batch.data.size() < size + 1) batch.data.resize(size + 1);
    return batch.data.data();
}

void TnvBatchWindow::Hold(std::uint32_t size) {
    TBatch& batch = batches_[next_];
    batch.data[size] = '\0';
    batch.size = static_cast<int>(size);
    if (held_ == 0) heldFirst_ = next_;
    ++held_;
    heldBytes_ += size;
    next_ = (next_ + 1) % batches_.size();
}

void TnvBatchWindow::Store() {
    if (held_ == 0) return;
    for (std::size_t i = 0; i < held_; ++i) pieces_[i] = {Held(i).data.data(), static_cast<std::size_t>(Held(i).size)};
    hooks_.Write(std::span<const iovec>(pieces_.data(), held_));
    for (std::size_t i = 0; i < held_; ++i) {
        TBatch& batch = Held(i);
        batch.position = hooks_.Stored(batch.size);
        if (!hooks_.Report) continue;
        if (!batch.report) {
            batch.report = [this, &batch] {
                Run([&] { hooks_.Report(batch.position, batch.data.data(), batch.size); });
            };
        }
        synchronizer_.Start(batch.sent, batch.report, TWake::Later);
    }
    // Once for the whole write: woken at the first report, the creating thread would run it while
    // this thread queues the next, and be woken again for each.
    if (hooks_.Report) synchronizer_.Wake();
    if (progress_) StartProgress(Held(held_ - 1).position);
    held_ = 0;
    heldBytes_ = 0;
}

void TnvBatchWindow::StartProgress(std::int64_t position) {
    if (leaveLastProgress_) {
        lastProgress_ = position;
        return;
    }
    reached_.store(position);
    if (!progressQueued_.exchange(true)) {
        // The call before may still be running; the one before that has run.
        progressTurn_ ^= 1;
        TSentCall& sent = progressSent_[progressTurn_];
        TDispatcher::Finish(sent);
        synchronizer_.Start(sent, progress_, TWake::Later);
    }
    // A wake-up costs the creating thread a turn at the processor, which on a busy machine is
    // what the transfer waits for: one per interval, and what comes between rides along with it.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgressWake_ < kProgressInterval) return;
    lastProgressWake_ = now;
    synchronizer_.Wake();
}

void TnvBatchWindow::Finish() {
    Store();
    for (std::size_t i = 0; i < batches_.size(); ++i) TDispatcher::Finish(batches_[(next_ + i) % batches_.size()].sent);
    for (TSentCall& sent : progressSent_) TDispatcher::Finish(sent);
}

std::optional<std::int64_t> TnvBatchWindow::FinishLeavingLastProgress() {
    // A progress call still on its way takes the last position, as it would have: only with none
    // is the last one left to the caller.
    leaveLastProgress_ = !progressSent_[0].Outstanding() && !progressSent_[1].Outstanding();
    Finish();
    return std::exchange(lastProgress_, std::nullopt);
}

}  // namespace nv
