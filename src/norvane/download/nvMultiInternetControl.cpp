#include "norvane/download/nvMultiInternetControl.h"

#include <algorithm>

namespace nv {

bool TnvMultiInternetControl::HttpRequestInUse(const TnvHttpRequest* request, const TnvInternetItem* except) const {
    for (int i = 0; i < GetItemCount(); ++i)
        if (TnvInternetItem* item = GetItem(i); item != except && item->HttpRequest() == request) return true;
    return false;
}

void TnvMultiInternetControl::HttpRequestRemoved(TComponent* request) {
    for (int i = 0; i < GetItemCount(); ++i)
        if (TnvInternetItem* item = GetItem(i); item->httpRequest_ == request) item->httpRequest_ = nullptr;
}

bool TnvMultiInternetControl::CanStartItem(TnvInternetItem& item, bool resourceInfoOnly, bool async) {
    const auto queued = pendingOf_.find(&item);
    if (async && maxStartedItems_ != 0 && startedCount_ >= maxStartedItems_) {
        // One entry per item, or it would run twice; a full start includes the information.
        if (queued == pendingOf_.end())
            pendingOf_.emplace(&item, pending_.insert(pending_.end(), {&item, resourceInfoOnly}));
        else if (!resourceInfoOnly)
            queued->second->GetResourceInfoOnly = false;
        return false;
    }
    // Started now: its waiting entry would start it a second time later.
    RemovePending(item);
    ++startedCount_;
    return true;
}

void TnvMultiInternetControl::ItemProcessCompleted(TnvInternetItem&) {
    if (startedCount_ > 0) --startedCount_;
    if (pending_.empty()) return;
    const TnvInternetItemInfo next = pending_.front();
    RemovePending(*next.Item);
    ++startedCount_;
    next.Item->InternalStart(next.GetResourceInfoOnly);
}

void TnvMultiInternetControl::RemovePending(TnvInternetItem& item) {
    const auto found = pendingOf_.find(&item);
    if (found == pendingOf_.end()) return;
    pending_.erase(found->second);
    pendingOf_.erase(found);
}

void TnvMultiInternetControl::StopItems(TnvInternetItem* item) {
    if (item) {
        item->Stop();
        return;
    }
    for (int i = 0; i < GetItemCount(); ++i) GetItem(i)->Stop();
}

}  // namespace nv
