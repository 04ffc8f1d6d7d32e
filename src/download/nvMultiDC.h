#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "download/nvResourceStateList.h"
#include "http/nvHttpRequest.h"
#include "platform/Collection.h"
#include "platform/Component.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "transfer/nvCertificate.h"
#include "transfer/nvConnection.h"
#include "transfer/nvDC.h"
#include "transfer/nvDCUtils.h"
#include "transfer/nvFtpUtils.h"
#include "transfer/nvHttpUtils.h"

namespace nv {

class TnvCustomInternetControl;

// The errors of one run of an item: texts with their codes, in the order reported.
class TnvErrorList {
public:
    void Add(const std::string& text, int code) { entries_.emplace_back(text, code); }
    void Clear() { entries_.clear(); }
    int Count() const { return static_cast<int>(entries_.size()); }
    const std::string& Text(int index) const { return entries_.at(static_cast<std::size_t>(index)).first; }
    int Code(int index) const { return entries_.at(static_cast<std::size_t>(index)).second; }

private:
    std::vector<std::pair<std::string, int>> entries_;
};

// A running worker thread of an item (which frees itself when it ends) and the part it serves.
struct TnvThreaderHolder {
    TnvCustomThreader* Threader = nullptr;
    TnvResourceStateItem* StateItem = nullptr;
};

class TnvInternetItem;

// A start request waiting for a free slot of a multi control.
struct TnvInternetItemInfo {
    TnvInternetItem* Item = nullptr;
    bool GetResourceInfoOnly = false;
};

// One remote resource of an internet control: its address, credentials, worker threads, byte-range
// parts, resource information, errors and status. Everything here runs on the main thread; the
// threads' notifications reach it there through their synchronizers.
class TnvInternetItem : public TCollectionItem {
public:
    explicit TnvInternetItem(TCollection* collection);
    ~TnvInternetItem() override;

    // Published properties.
    const std::string& URL() const { return url_; }
    virtual void SetURL(const std::string& value);
    const std::string& UserName() const { return userName_; }
    virtual void SetUserName(const std::string& value);
    const std::string& Password() const { return password_; }
    virtual void SetPassword(const std::string& value);
    const std::string& LocalFile() const { return localFile_; }
    virtual void SetLocalFile(const std::string& value);
    int Port() const { return port_; }
    virtual void SetPort(int value);
    int ThreadCount() const { return threadCount_; }
    void SetThreadCount(int value) { if (value >= 1 && value <= 10) threadCount_ = value; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value) { keepConnection_ = value; }
    TnvProcessPriority Priority() const { return priority_; }
    void SetPriority(TnvProcessPriority value) { if (value <= ppHigher) priority_ = value; }
    TnvCertificateVerifyFlags CertificateFlags() const { return certificateFlags_; }
    void SetCertificateFlags(TnvCertificateVerifyFlags value) { certificateFlags_ = value; }
    bool UseHttpRequest() const { return useHttpRequest_; }
    virtual void SetUseHttpRequest(bool value) { useHttpRequest_ = value; }
    // The request whose header lines go out with every thread's request (and, for a download
    // with UseHttpRequest, whose fields make the query). The control hears of its destruction
    // and drops the reference.
    TnvHttpRequest* HttpRequest() const { return httpRequest_; }
    void SetHttpRequest(TnvHttpRequest* value);

    // The caller's destination; it takes precedence over the item's own stream.
    TStream* DataStream() const { return dataStream_; }
    void SetDataStream(TStream* stream);

    // Begins the transfer; synchronous unless `async` (then events arrive as the threads report).
    // Raises EnvInternetError "Operation is in progress" (code -1) when the item is busy.
    void Start(bool async);
    // Fetches only the resource information; a synchronous call returns it (null on failure).
    TnvResourceInfo* GetResourceInfo(bool async);
    // Asks every worker thread to end and returns at once.
    void Stop();
    // Only marks the item stopped: safe from any thread and from a signal handler. Long work of
    // the item on its own thread (decoding the content) ends at its next check; the threads are
    // left to Stop.
    void RequestStop() { stopRequested_ = true; }
    bool StopRequested() const { return stopRequested_; }
    void CloseConnection();

    bool IsBusy() const { return !holders_.empty(); }
    TnvProcessStatus Status() const { return status_; }
    TnvResourceInfo* ResourceInfo() const { return resourceInfo_.get(); }
    TnvResourceStateList& ResourceState() { return resourceState_; }
    TnvErrorList& Errors() { return errors_; }
    const TStringList& HttpResponseHeader() const { return httpResponseHeader_; }
    bool Committing() const { return committing_; }
    // Waits, running the threads' events, until every thread of the item has ended.
    void WaitForThreaders();

    void Assign(const TPersistent* source) override;

    // The owning control; none once the item has left it, or while the owner is being torn
    // down (owners stop their items and wait for them first).
    virtual TnvCustomInternetControl* GetControl() const { return nullptr; }

protected:
    virtual bool CanProcess() { return true; }
    virtual void AssignThreaderEvents(TnvCustomThreader& thread);
    virtual void AssignThreaderParams(TnvCustomThreader& thread);
    virtual TStream* GetDataStream() = 0;
    virtual std::unique_ptr<TnvCustomThreader> CreateThreader(TStream* dataStream, bool resourceInfoOnly) = 0;
    virtual void InternalStart(bool resourceInfoOnly);
    virtual void ThreaderTerminated(TnvCustomThreader& thread);
    virtual void ProcessCompleted(TnvCustomThreader& thread);
    virtual void SetStatus(TnvProcessStatus status);
    virtual void DoGetResourceInfo(TnvResourceInfo* info);
    virtual void PropertyChanged();
    virtual void CommitData();
    virtual void ReleaseResources();

    TnvCustomThreader* AddThreader(TnvResourceStateItem* part, bool resourceInfoOnly);
    // Asks every worker thread to end, without marking the item stopped.
    void StopThreaders();
    const std::atomic<bool>& StopFlag() const { return stopRequested_; }
    void AddError(const std::string& text, int code);
    void FreeResourceInfo() { resourceInfo_.reset(); }
    void ClearResourceState();
    bool UsesConnection() const;
    TnvInternetConnection* GetConnection();
    bool ControlLoading() const;

    // The item's own data stream (a file or memory), made on demand by the subclass.
    std::unique_ptr<TStream> ownStream_;
    friend class TnvMultiInternetControl;
    friend class TnvSingleInternetControl;

private:
    TnvThreaderHolder* HolderOf(const TnvCustomThreader& thread);
    // Builds the request's lines (kept until it changes) before anything starts, so that a
    // request that cannot be built (a file gone) fails the call with nothing running.
    void BuildHttpRequest();
    void RestartPart(TnvResourceStateItem* part, TnvCustomThreader& finished);

    TStream* dataStream_ = nullptr;
    std::vector<std::unique_ptr<TnvThreaderHolder>> holders_;
    std::string password_, userName_, url_, localFile_;
    TnvProcessStatus status_ = psUnknown;
    TnvProcessPriority priority_ = ppNormal;
    std::unique_ptr<TnvResourceInfo> resourceInfo_;
    TnvErrorList errors_;
    TnvCertificateVerifyFlags certificateFlags_;
    int threadCount_ = 1;
    TnvResourceStateList resourceState_;
    bool keepConnection_ = false;
    std::unique_ptr<TnvInternetConnection> ownConnection_;
    bool useHttpRequest_ = false;
    TnvHttpRequest* httpRequest_ = nullptr;
    TStringList httpResponseHeader_;
    int port_ = 0;
    bool committing_ = false;
    std::atomic<bool> stopRequested_{false};
    std::vector<std::shared_ptr<TEvent>> endings_;  // end events of the threads started
};

// The settings every item and thread of a control share, the busy count, and the events.
class TnvCustomInternetControl : public TComponent {
public:
    explicit TnvCustomInternetControl(TComponent* owner = nullptr);
    ~TnvCustomInternetControl() override;

    int TryCount() const { return tryCount_; }
    void SetTryCount(int value) { if (value > 0) tryCount_ = value; }
    int BatchSize() const { return batchSize_; }
    void SetBatchSize(int value) { if (value > 0) batchSize_ = value; }
    int TimeOut() const { return timeOut_; }
    void SetTimeOut(int value) { if (value > 0) timeOut_ = value; }
    int ReconnectAfter() const { return reconnectAfter_; }
    void SetReconnectAfter(int value) { if (value > 0) reconnectAfter_ = value; }
    std::int64_t MinResourceSize() const { return minResourceSize_; }
    void SetMinResourceSize(std::int64_t value) { if (value >= 0) minResourceSize_ = value; }
    std::int64_t MaxResourceSize() const { return maxResourceSize_; }
    void SetMaxResourceSize(std::int64_t value) { if (value >= 0) maxResourceSize_ = value; }
    TStringList& ProxyBypass() { return proxyBypass_; }
    const TStringList& ProxyBypass() const { return proxyBypass_; }
    void SetProxyBypass(const TStringList& value) { proxyBypass_.Assign(&value); }
    const std::string& InternetAgent() const { return internetAgent_; }
    void SetInternetAgent(const std::string& value) { internetAgent_ = value; }
    char DefaultChar() const { return defaultChar_; }
    void SetDefaultChar(char value) { if (static_cast<unsigned char>(value) >= 32) defaultChar_ = value; }
    bool PassiveFTPMode() const { return passiveFtpMode_; }
    void SetPassiveFTPMode(bool value) { passiveFtpMode_ = value; }
    TnvInternetConnection* Connection() const { return connection_; }
    void SetConnection(TnvInternetConnection* value);
    bool DoNotGetResourceInfo() const { return doNotGetResourceInfo_; }
    void SetDoNotGetResourceInfo(bool value) { doNotGetResourceInfo_ = value; }
    TnvHttpProxySettings& HttpProxySettings() { return httpProxySettings_; }
    void SetHttpProxySettings(const TnvHttpProxySettings& value) { httpProxySettings_.Assign(&value); }
    TnvFtpProxySettings& FtpProxySettings() { return ftpProxySettings_; }
    void SetFtpProxySettings(const TnvFtpProxySettings& value) { ftpProxySettings_.Assign(&value); }
    bool UseInternetErrorDialog() const { return useInternetErrorDialog_; }
    void SetUseInternetErrorDialog(bool value) { useInternetErrorDialog_ = value; }

    bool IsBusy() const { return busyCount_ > 0; }
    void BeginBusy();
    void EndBusy();

    // The published settings in the current user's registry, under `key`; the proxy passwords
    // are stored protected. Loading ignores a missing or damaged value.
    void LoadFromRegistry(const std::string& key);
    void SaveToRegistry(const std::string& key);

    std::function<void(TnvCustomInternetControl& sender)> OnIsBusyChanged;

    // Hooks of the items.
    virtual void ItemStopping(TnvInternetItem&) {}
    virtual void ItemDestroying(TnvInternetItem&) {}
    virtual bool CanProcessItem(TnvInternetItem&) { return true; }
    virtual void ItemProcessCompleted(TnvInternetItem&) {}
    virtual bool CanStartItem(TnvInternetItem&, bool /*resourceInfoOnly*/, bool /*async*/) { return true; }

    // Event raisers, called by the items on the main thread.
    virtual void DoIsBusyChanged();
    virtual void DoChanged(TnvInternetItem* item) = 0;
    virtual void DoResourceStateChanged(TnvInternetItem&) {}
    // The resource is not the one the item's saved or running parts came from: they were
    // discarded and the download starts again from its first byte.
    virtual void DoResourceChanged(TnvInternetItem&) {}
    virtual void DoGetCertificate(TnvInternetItem& item, TnvCertificate*& certificate, TnvCertificateList& extra,
                                  bool& handled) = 0;
    virtual void DoUrlParsing(TnvInternetItem& item, URL_COMPONENTS& components) = 0;
    virtual void DoGetResourceInfo(TnvInternetItem& item, TnvResourceInfo* info) = 0;
    virtual void DoStatusChanged(TnvInternetItem& item, TnvProcessStatus status) = 0;
    virtual void DoDataItemProceed(TnvInternetItem& item, TnvResourceInfo* info, TnvResourceStateItem* part,
                                   const char* data, int size) = 0;
    virtual void DoError(TnvInternetItem& item, const std::string& text, int code) = 0;
    virtual void DoProcessCompleted(TnvInternetItem& item) = 0;

    // Whether an item other than `except` refers to the request.
    virtual bool HttpRequestInUse(const TnvHttpRequest* /*request*/, const TnvInternetItem* /*except*/) const {
        return false;
    }

protected:
    void Loaded() override;
    void Notification(TComponent* component, TOperation operation) override;
    // A component the control listens to is being destroyed: items that refer to it as their
    // request drop the reference, with no further notification.
    virtual void HttpRequestRemoved(TComponent* request) = 0;
    // The published properties as name/value text pairs, for the registry; subclasses add theirs.
    virtual void WriteProperties(TStringList& values) const;
    virtual void ReadProperties(const TStringList& values);

private:
    int busyCount_ = 0;
    int tryCount_ = 5;
    int batchSize_ = 8192;
    int timeOut_ = 5000;
    std::int64_t minResourceSize_ = 0;
    std::int64_t maxResourceSize_ = 0;
    TStringList proxyBypass_;
    std::string internetAgent_ = TnvCustomThreader::DefaultInternetAgent;
    char defaultChar_ = static_cast<char>(128);
    bool passiveFtpMode_ = false;
    int reconnectAfter_ = 5000;
    TnvInternetConnection* connection_ = nullptr;
    bool doNotGetResourceInfo_ = false;
    TnvFtpProxySettings ftpProxySettings_;
    TnvHttpProxySettings httpProxySettings_;
    bool useInternetErrorDialog_ = false;
};

// A control of many items, of which at most MaxStartedItems run at once for asynchronous starts;
// the rest wait in a queue. Each event names its item.
class TnvMultiInternetControl : public TnvCustomInternetControl {
public:
    explicit TnvMultiInternetControl(TComponent* owner = nullptr) : TnvCustomInternetControl(owner) {}

    int MaxStartedItems() const { return maxStartedItems_; }
    void SetMaxStartedItems(int value) { if (value >= 0) maxStartedItems_ = value; }
    int StartedCount() const { return startedCount_; }
    int PendingCount() const { return static_cast<int>(pending_.size()); }
    void Stop(TnvInternetItem* item = nullptr) { StopItems(item); }

    bool CanStartItem(TnvInternetItem& item, bool resourceInfoOnly, bool async) override;
    void ItemProcessCompleted(TnvInternetItem& item) override;
    void ItemStopping(TnvInternetItem& item) override { RemovePending(item); }
    void ItemDestroying(TnvInternetItem& item) override { RemovePending(item); }

    std::function<void(TnvMultiInternetControl&, TnvInternetItem*)> OnChanged;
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
    void DoError(TnvInternetItem& item, const std::string& text, int code) override {
        if (OnError) OnError(*this, item, text, code);
    }
    void DoResourceChanged(TnvInternetItem& item) override {
        if (OnResourceChanged) OnResourceChanged(*this, item);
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

    std::vector<TnvInternetItemInfo> pending_;
    int maxStartedItems_ = 5;
    int startedCount_ = 0;
};

}  // namespace nv
