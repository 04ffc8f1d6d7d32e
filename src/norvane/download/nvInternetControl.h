#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "norvane/download/nvInternetItem.h"
#include "norvane/platform/Component.h"
#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvCertificate.h"
#include "norvane/transfer/nvConnection.h"
#include "norvane/transfer/nvDC.h"
#include "norvane/transfer/nvDCUtils.h"
#include "norvane/transfer/nvHttpUtils.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The settings every item and thread of a control share, the busy count, and the events.
class NV_EXPORT TnvCustomInternetControl : public TComponent {
public:
    // Owned by `owner` when one is given, as every component.
    explicit TnvCustomInternetControl(TComponent* owner = nullptr);
    ~TnvCustomInternetControl() override;

    // How many times a transfer is tried before its error is reported (at least 1, default 5).
    int TryCount() const { return tryCount_; }
    void SetTryCount(int value) { if (value > 0) tryCount_ = value; }
    // The bytes read per call of a transfer thread, and so per progress event (default 8192).
    int BatchSize() const { return batchSize_; }
    void SetBatchSize(int value) { if (value > 0) batchSize_ = value; }
    // Milliseconds a connection or a read may take before the transfer fails with a time-out.
    int TimeOut() const { return timeOut_; }
    void SetTimeOut(int value) { if (value > 0) timeOut_ = value; }
    // Milliseconds a transfer waits before it tries again after an error.
    int ReconnectAfter() const { return reconnectAfter_; }
    void SetReconnectAfter(int value) { if (value > 0) reconnectAfter_ = value; }
    // The sizes a resource may have to be downloaded, in bytes; 0 for no bound.
    std::int64_t MinResourceSize() const { return minResourceSize_; }
    void SetMinResourceSize(std::int64_t value) { if (value >= 0) minResourceSize_ = value; }
    std::int64_t MaxResourceSize() const { return maxResourceSize_; }
    void SetMaxResourceSize(std::int64_t value) { if (value >= 0) maxResourceSize_ = value; }
    // The hosts reached without the proxy, one per line.
    TStringList& ProxyBypass() { return proxyBypass_; }
    const TStringList& ProxyBypass() const { return proxyBypass_; }
    void SetProxyBypass(const TStringList& value) { proxyBypass_.Assign(&value); }
    // The User-Agent the requests send.
    const std::string& InternetAgent() const { return internetAgent_; }
    void SetInternetAgent(const std::string& value) { internetAgent_ = value; }
    // The character that stands for bytes that cannot be shown in the text preview.
    char DefaultChar() const { return defaultChar_; }
    void SetDefaultChar(char value) { if (static_cast<unsigned char>(value) >= 32) defaultChar_ = value; }
    // Whether FTP transfers use passive mode.
    bool PassiveFTPMode() const { return passiveFtpMode_; }
    void SetPassiveFTPMode(bool value) { passiveFtpMode_ = value; }
    // A connection of the caller's that the transfers share; none for one of their own. Not owned.
    TnvInternetConnection* Connection() const { return connection_; }
    void SetConnection(TnvInternetConnection* value);
    // Whether the transfer starts without asking for the resource's information first.
    bool DoNotGetResourceInfo() const { return doNotGetResourceInfo_; }
    void SetDoNotGetResourceInfo(bool value) { doNotGetResourceInfo_ = value; }
    // The proxies of HTTP and FTP transfers, with their credentials.
    TnvHttpProxySettings& HttpProxySettings() { return httpProxySettings_; }
    void SetHttpProxySettings(const TnvHttpProxySettings& value) { httpProxySettings_.Assign(&value); }
    TnvFtpProxySettings& FtpProxySettings() { return ftpProxySettings_; }
    void SetFtpProxySettings(const TnvFtpProxySettings& value) { ftpProxySettings_.Assign(&value); }
    // Kept for the published settings; no dialog exists here, so errors always go to OnError.
    bool UseInternetErrorDialog() const { return useInternetErrorDialog_; }
    void SetUseInternetErrorDialog(bool value) { useInternetErrorDialog_ = value; }

    // Whether an item of the control is running; BeginBusy and EndBusy count the running ones and raise
    // OnIsBusyChanged when the control becomes busy or idle.
    bool IsBusy() const { return busyCount_ > 0; }
    void BeginBusy();
    void EndBusy();

    // The published settings in the current user's registry, under `key`; the proxy passwords
    // are stored protected. Loading ignores a missing or damaged value.
    void LoadFromRegistry(const std::string& key);
    void SaveToRegistry(const std::string& key);

    // Raised on the main thread when IsBusy changes.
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
    // Whether DoDataItemProceed is to be raised for every batch, with its data. When not, the
    // parts' progress is brought up to date up to about 50 times a second and at the end of each
    // part's data, and the transfer never waits for it. Asked as each transfer thread starts.
    virtual bool WantsDataItems() const = 0;
    virtual void DoError(TnvInternetItem& item, const std::string& text, int code) = 0;
    // A transfer thread of the item tries again after an error (see TnvCustomThreader::OnRetry).
    virtual void DoRetry(TnvInternetItem& /*item*/, int /*attempt*/, int /*tryCount*/,
                         int /*pauseMs*/, const std::string& /*text*/, int /*code*/) {}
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

}  // namespace nv
