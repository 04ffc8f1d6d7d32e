/*
 * Shares a limited number of running slots among many items. CanStartItem either counts an item as
 * started or queues its request in pending_; ItemProcessCompleted gives the slot back and starts
 * the oldest waiting request. Each counted start therefore needs one matching completion.
 */
#include "download/nvMultiInternetControl.h"

#include <algorithm>

namespace nv {

bool TnvMultiInternetControl::HttpRequestInUse(const TnvHttpRequest* request, const TnvInternetItem* except) const {
    for (int i = 0; i < GetItemCount(); ++i)
        if (TnvInternetItem* item = GetItem(i); item != except && item->HttpRequest() == request) return true;
    return false;
}

// Clears the pointer in every item that holds this request, so none keeps pointing at a removed
// object.
void TnvMultiInternetControl::HttpRequestRemoved(TComponent* request) {
    for (int i = 0; i < GetItemCount(); ++i)
        if (TnvInternetItem* item = GetItem(i); item->httpRequest_ == request) item->httpRequest_ = nullptr;
}

bool TnvMultiInternetControl::CanStartItem(TnvInternetItem& item, bool resourceInfoOnly, bool async) {
    const auto queued = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const TnvInternetItemInfo& entry) { return entry.Item == &item; });
    // A limit of 0 means no limit, and synchronous starts never wait but still count. With the
    // default 5, a sixth asynchronous start is queued.
    if (async && maxStartedItems_ != 0 && startedCount_ >= maxStartedItems_) {
        // One entry per item, or it would run twice; a full start includes the information.
        if (queued == pending_.end())
            pending_.push_back({&item, resourceInfoOnly});
        else if (!resourceInfoOnly)
            queued->GetResourceInfoOnly = false;
        return false;
    }
    // Started now: its waiting entry would start it a second time later.
    if (queued != pending_.end()) pending_.erase(queued);
    ++startedCount_;
    return true;
}

void TnvMultiInternetControl::ItemProcessCompleted(TnvInternetItem&) {
    if (startedCount_ > 0) --startedCount_;
    if (pending_.empty()) return;
    // Copied because the erase destroys the entry. With 5 running, the count goes 5, 4, 5.
    const TnvInternetItemInfo next = pending_.front();
    pending_.erase(pending_.begin());
    ++startedCount_;
    next.Item->InternalStart(next.GetResourceInfoOnly);
}

// Leaves startedCount_ alone, since a waiting entry has not been counted yet.
void TnvMultiInternetControl::RemovePending(TnvInternetItem& item) {
    const auto found = std::find_if(pending_.begin(), pending_.end(),
                                    [&](const TnvInternetItemInfo& entry) { return entry.Item == &item; });
    if (found != pending_.end()) pending_.erase(found);
}

void TnvMultiInternetControl::StopItems(TnvInternetItem* item) {
    if (item) {
        item->Stop();
        return;
    }
    for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->Stop();
}

}  // namespace nv
