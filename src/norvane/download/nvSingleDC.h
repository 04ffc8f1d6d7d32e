#pragma once

#include <functional>
#include <memory>

#include "norvane/download/nvInternetControl.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// An internet control of exactly one resource: it owns a one-item collection and publishes that
// item's settings and events as its own.
class NV_EXPORT TnvSingleInternetControl : public TnvCustomInternetControl {
public:
    ~TnvSingleInternetControl() override;

    // The one item the control owns.
    TnvInternetItem& Item() const { return *item_; }

    // The item's properties.
    int ThreadCount() const { return item_->ThreadCount(); }
    void SetThreadCount(int value) { item_->SetThreadCount(value); }
    bool KeepConnection() const { return item_->KeepConnection(); }
    void SetKeepConnection(bool value) { item_->SetKeepConnection(value); }
    const std::string& URL() const { return item_->URL(); }
    void SetURL(const std::string& value) { item_->SetURL(value); }
    const std::string& LocalFile() const { return item_->LocalFile(); }
    void SetLocalFile(const std::string& value) { item_->SetLocalFile(value); }
    const std::string& UserName() const { return item_->UserName(); }
    void SetUserName(const std::string& value) { item_->SetUserName(value); }
    const std::string& Password() const { return item_->Password(); }
    void SetPassword(const std::string& value) { item_->SetPassword(value); }
    int Port() const { return item_->Port(); }
    void SetPort(int value) { item_->SetPort(value); }
    TnvProcessPriority Priority() const { return item_->Priority(); }
    void SetPriority(TnvProcessPriority value) { item_->SetPriority(value); }
    TnvCertificateVerifyFlags CertificateFlags() const { return item_->CertificateFlags(); }
    void SetCertificateFlags(TnvCertificateVerifyFlags value) { item_->SetCertificateFlags(value); }
    bool UseHttpRequest() const { return item_->UseHttpRequest(); }
    void SetUseHttpRequest(bool value) { item_->SetUseHttpRequest(value); }
    TnvHttpRequest* HttpRequest() const { return item_->HttpRequest(); }
    void SetHttpRequest(TnvHttpRequest* value) { item_->SetHttpRequest(value); }

    // Downloads the resource: in the background with `async`, else before it returns, raising the events
    // meanwhile. GetResourceInfo asks for its information only. Stop ends a run (its ranges are kept);
    // CloseConnection drops a kept connection.
    void Start(bool async) { item_->Start(async); }
    TnvResourceInfo* GetResourceInfo(bool async) { return item_->GetResourceInfo(async); }
    void Stop() { item_->Stop(); }
    void CloseConnection() { item_->CloseConnection(); }
    // The item's resource information, ranges and errors (see TnvInternetItem).
    TnvResourceInfo* ResourceInfo() const { return item_->ResourceInfo(); }
    TnvResourceStateList& ResourceState() const { return item_->ResourceState(); }
    TnvErrorList& Errors() const { return item_->Errors(); }

    // Every stored batch with its data. Assigned before the download starts: a transfer thread asks
    // whether it is there as it starts, and without it reports progress alone.
    std::function<void(TnvSingleInternetControl&, TnvResourceInfo*, TnvResourceStateItem*, const char*, int)>
        OnDataItemProceed;
    std::function<void(TnvSingleInternetControl&, const std::string&, int)> OnError;
    std::function<void(TnvSingleInternetControl&, TnvResourceInfo*)> OnGetResourceInfo;
    std::function<void(TnvSingleInternetControl&, TnvProcessStatus)> OnStatusChanged;
    std::function<void(TnvSingleInternetControl&, URL_COMPONENTS&)> OnUrlParsing;
    std::function<void(TnvSingleInternetControl&)> OnChanged;
    TnvGetCertificateEventOf<TnvSingleInternetControl> OnGetCertificate;
    std::function<void(TnvSingleInternetControl&)> OnProcessCompleted;
    std::function<void(TnvSingleInternetControl&)> OnResourceChanged;
    // A transfer tries again: attempt `attempt` of `tryCount` starts after `pauseMs`; the text and
    // code are the error that ended the last one.
    std::function<void(TnvSingleInternetControl&, int attempt, int tryCount, int pauseMs,
                       const std::string&, int)>
        OnRetry;

    void DoChanged(TnvInternetItem*) override { if (OnChanged) OnChanged(*this); }
    void DoGetCertificate(TnvInternetItem&, TnvCertificate*& certificate, TnvCertificateList& extra,
                          bool& handled) override {
        if (OnGetCertificate) OnGetCertificate(*this, certificate, extra, handled);
    }
    void DoUrlParsing(TnvInternetItem&, URL_COMPONENTS& components) override {
        if (OnUrlParsing) OnUrlParsing(*this, components);
    }
    void DoGetResourceInfo(TnvInternetItem&, TnvResourceInfo* info) override {
        if (OnGetResourceInfo) OnGetResourceInfo(*this, info);
    }
    void DoStatusChanged(TnvInternetItem&, TnvProcessStatus status) override {
        if (OnStatusChanged) OnStatusChanged(*this, status);
    }
    void DoDataItemProceed(TnvInternetItem&, TnvResourceInfo* info, TnvResourceStateItem* part, const char* data,
                           int size) override {
        if (OnDataItemProceed) OnDataItemProceed(*this, info, part, data, size);
    }
    bool WantsDataItems() const override { return static_cast<bool>(OnDataItemProceed); }
    void DoError(TnvInternetItem&, const std::string& text, int code) override {
        if (OnError) OnError(*this, text, code);
    }
    void DoResourceChanged(TnvInternetItem&) override {
        if (OnResourceChanged) OnResourceChanged(*this);
    }
    void DoRetry(TnvInternetItem&, int attempt, int tryCount, int pauseMs, const std::string& text,
                 int code) override {
        if (OnRetry) OnRetry(*this, attempt, tryCount, pauseMs, text, code);
    }
    void DoProcessCompleted(TnvInternetItem&) override {
        if (OnProcessCompleted) OnProcessCompleted(*this);
    }

protected:
    using ItemFactory = TCollection::ItemFactory;
    // `makeItem` makes the one item (the subclass's item class) in the given collection.
    TnvSingleInternetControl(TComponent* owner, ItemFactory makeItem);
    void HttpRequestRemoved(TComponent* request) override;
    void WriteProperties(TStringList& values) const override;
    void ReadProperties(const TStringList& values) override;

private:
    std::unique_ptr<TCollection> items_;
    TnvInternetItem* item_;
};

}  // namespace nv
