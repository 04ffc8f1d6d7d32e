#pragma once

#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "norvane/download/nvInternetControl.h"
#include "norvane/download/nvInternetItem.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// A start request waiting for a free slot of a multi control.
struct NV_EXPORT TnvInternetItemInfo {
    // The item to start, not owned.
    TnvInternetItem* Item = nullptr;
    // Whether only its resource information is asked for.
    bool GetResourceInfoOnly = false;
};

// A control of many items, of which at most MaxStartedItems run at once for asynchronous starts;
// the rest wait in a queue. Each event names its item.
class NV_EXPORT TnvMultiInternetControl : public TnvCustomInternetControl {
public:
    // Owned by `owner` when one is given.
    explicit TnvMultiInternetControl(TComponent* owner = nullptr) : TnvCustomInternetControl(owner) {}

    // How many items run at once; 0 for no limit. StartedCount of them run, PendingCount wait.
    int MaxStartedItems() const { return maxStartedItems_; }
    void SetMaxStartedItems(int value) { if (value >= 0) maxStartedItems_ = value; }
    int StartedCount() const { return startedCount_; }
    int PendingCount() const { return static_cast<int>(pending_.size()); }
    // Stops the item, or every item for none; waiting starts are dropped.
    void Stop(TnvInternetItem* item = nullptr) { StopItems(item); }

    bool CanStartItem(TnvInternetItem& item, bool resourceInfoOnly, bool async) override;
    void ItemProcessCompleted(TnvInternetItem& item) override;
    void ItemStopping(TnvInternetItem& item) override { RemovePending(item); }
    void ItemDestroying(TnvInternetItem& item) override { RemovePending(item); }

    // An item's settings changed (none: the list did); on the main thread.
    std::function<void(TnvMultiInternetControl&, TnvInternetItem*)> OnChanged;
    // Every stored batch with its data. Assigned before the download starts: a transfer thread asks
    // whether it is there as it starts, and without it reports progress alone.
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, TnvResourceInfo*, TnvResourceStateItem*, const char*, int)>
        OnDataItemProceed;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, const std::string&, int)> OnError;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, TnvResourceInfo*)> OnGetResourceInfo;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, TnvProcessStatus)> OnStatusChanged;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, URL_COMPONENTS&)> OnUrlParsing;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, TnvCertificate*&, TnvCertificateList&, bool&)>
        OnGetCertificate;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&)> OnProcessCompleted;
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&)> OnResourceChanged;
    // A transfer of the item tries again: attempt `attempt` of `tryCount` starts after `pauseMs`;
    // the text and code are the error that ended the last one.
    std::function<void(TnvMultiInternetControl&, TnvInternetItem&, int attempt, int tryCount,
                       int pauseMs, const std::string&, int)>
        OnRetry;

    void DoChanged(TnvInternetItem* item) override { if (OnChanged) OnChanged(*this, item); }
    void DoGetCertificate(TnvInternetItem& item, TnvCertificate*& certificate, TnvCertificateList& extra,
                          bool& handled) override {
        if (OnGetCertificate) OnGetCertificate(*this, item, certificate, extra, handled);
    }
    void DoUrlParsing(TnvInternetItem& item, URL_COMPONENTS& components) override {
        if (OnUrlParsing) OnUrlParsing(*this, item, components);
    }
    void DoGetResourceInfo(TnvInternetItem& item, TnvResourceInfo* info) override {
        if (OnGetResourceInfo) OnGetResourceInfo(*this, item, info);
    }
    void DoStatusChanged(TnvInternetItem& item, TnvProcessStatus status) override {
        if (OnStatusChanged) OnStatusChanged(*this, item, status);
    }
    void DoDataItemProceed(TnvInternetItem& item, TnvResourceInfo* info, TnvResourceStateItem* part, const char* data,
                           int size) override {
        if (OnDataItemProceed) OnDataItemProceed(*this, item, info, part, data, size);
    }
    bool WantsDataItems() const override { return static_cast<bool>(OnDataItemProceed); }
    void DoError(TnvInternetItem& item, const std::string& text, int code) override {
        if (OnError) OnError(*this, item, text, code);
    }
    void DoResourceChanged(TnvInternetItem& item) override {
        if (OnResourceChanged) OnResourceChanged(*this, item);
    }
    void DoRetry(TnvInternetItem& item, int attempt, int tryCount, int pauseMs,
                 const std::string& text, int code) override {
        if (OnRetry) OnRetry(*this, item, attempt, tryCount, pauseMs, text, code);
    }
    void DoProcessCompleted(TnvInternetItem& item) override {
        if (OnProcessCompleted) OnProcessCompleted(*this, item);
    }
    bool HttpRequestInUse(const TnvHttpRequest* request, const TnvInternetItem* except) const override;

protected:
    void HttpRequestRemoved(TComponent* request) override;
    virtual void StopItems(TnvInternetItem* item);
    virtual TnvInternetItem* GetItem(int index) const = 0;
    // Stores an item's local file without the setter's reset of what a run has learnt, for a
    // change in the middle of the run.
    static void StoreLocalFile(TnvInternetItem& item, const std::string& value) { item.localFile_ = value; }
    virtual int GetItemCount() const = 0;

private:
    void RemovePending(TnvInternetItem& item);

    // The waiting starts in their order, and where each item's is: a grab queues thousands.
    std::list<TnvInternetItemInfo> pending_;
    std::unordered_map<TnvInternetItem*, std::list<TnvInternetItemInfo>::iterator> pendingOf_;
    int maxStartedItems_ = 5;
    int startedCount_ = 0;
};

}  // namespace nv
