#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "norvane/platform/CriticalSection.h"
#include "norvane/platform/Event.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/Thread.h"
#include "norvane/transfer/nvCertificate.h"
#include "norvane/transfer/nvConnection.h"
#include "norvane/transfer/nvDCUtils.h"
#include "norvane/transfer/nvFtpUtils.h"
#include "norvane/transfer/nvHttpUtils.h"
#include "norvane/transfer/nvSyncUtils.h"
#include "norvane/transfer/nvUrlParser.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The worker thread of one transfer of one resource, or of one byte range of it: it parses the
// URL, opens the root handle (through a proxy when configured), connects, collects the resource
// information and, in the download thread, reads the data. It retries the whole attempt after an
// internet error and raises its events on the thread that created it, waiting for each.
//
// The settings are written by the creating thread before Perform; afterwards the thread alone
// changes its state. Stop may be called from any thread.
class NV_EXPORT TnvCustomThreader : public TThread {
public:
    using TnvStatusChangedEvent = std::function<void(TnvCustomThreader& sender, TnvProcessStatus status)>;
    using TnvErrorEvent = std::function<void(TnvCustomThreader& sender, const std::string& error, int errorCode)>;
    using TnvResourceInfoEvent = std::function<void(TnvCustomThreader& sender, TnvResourceInfo* resourceInfo)>;
    using TnvUrlParsingEvent = std::function<void(TnvCustomThreader& sender, URL_COMPONENTS& urlComponents)>;
    using TnvDataItemProceedEvent = std::function<void(TnvCustomThreader& sender, TnvResourceInfo* resourceInfo,
                                                       std::int64_t position, const char* data, int size)>;
    using TnvTerminateEvent = std::function<void(TnvCustomThreader& sender)>;
    // Another attempt follows the one that failed with `error`: attempt `attempt` of `tryCount`
    // starts after a pause of `pauseMs`.
    using TnvRetryEvent = std::function<void(TnvCustomThreader& sender, int attempt, int tryCount,
                                             int pauseMs, const std::string& error, int errorCode)>;

    static constexpr const char* DefaultInternetAgent = "Mozilla/4.0 (compatible; Norvane Internet Suite 7.2)";

    // Must run on the thread that is to receive the events.
    TnvCustomThreader(const std::string& url, TStream* dataStream);
    ~TnvCustomThreader() override;

    // Settings.
    const std::string& URL() const { return url_; }
    void SetURL(const std::string& value) { url_ = value; }
    TStream* DataStream() const { return dataStream_; }
    // Only before the thread starts, or while it waits for the creating thread.
    void SetDataStream(TStream* stream) { dataStream_ = stream; }
    int TimeOut() const { return timeOut_; }
    void SetTimeOut(int value) { if (value > 0) timeOut_ = value; }
    int TryCount() const { return tryCount_; }
    void SetTryCount(int value) { if (value > 0) tryCount_ = value; }
    int BatchSize() const { return batchSize_; }
    void SetBatchSize(int value) { if (value > 0) batchSize_ = value; }
    int ReconnectAfter() const { return reconnectAfter_; }
    void SetReconnectAfter(int value) { if (value >= 0) reconnectAfter_ = value; }
    const std::string& InternetAgent() const { return internetAgent_; }
    void SetInternetAgent(const std::string& value) { internetAgent_ = value; }
    const std::string& ProxyBypass() const { return proxyBypass_; }
    void SetProxyBypass(const std::string& value) { proxyBypass_ = value; }
    TnvHttpProxySettings& HttpProxySettings() { return httpProxySettings_; }
    TnvFtpProxySettings& FtpProxySettings() { return ftpProxySettings_; }
    bool PassiveFTPMode() const { return passiveFtpMode_; }
    void SetPassiveFTPMode(bool value) { passiveFtpMode_ = value; }
    bool KeepConnection() const { return keepConnection_; }
    void SetKeepConnection(bool value) { keepConnection_ = value; }
    bool DoNotGetResourceInfo() const { return doNotGetResourceInfo_; }
    void SetDoNotGetResourceInfo(bool value) { doNotGetResourceInfo_ = value; }
    // The HTTP information is asked for with HEAD: its answer brings no body to drop.
    bool HeadForInformation() const { return headForInformation_; }
    void SetHeadForInformation(bool value) { headForInformation_ = value; }
    // No interactive error dialog exists here: the setting is kept and acts as false.
    bool UseInternetErrorDialog() const { return useInternetErrorDialog_; }
    void SetUseInternetErrorDialog(bool value) { useInternetErrorDialog_ = value; }
    TnvCertificateVerifyFlags CertificateFlags() const { return certificateFlags_; }
    void SetCertificateFlags(TnvCertificateVerifyFlags value) { certificateFlags_ = value; }
    // Whether OnDataItemProceed is to have every batch with its data. When not, it has the position
    // reached with no data (null, 0), up to about 50 times a second and always at the end of the
    // data, and a slow creating thread no longer holds the transfer up.
    bool DataWanted() const { return dataWanted_; }
    void SetDataWanted(bool value) { dataWanted_ = value; }
    bool AllowCompression() const { return allowCompression_; }
    void SetAllowCompression(bool value) { allowCompression_ = value; }
    TStringList& ExtraHeaders() { return extraHeaders_; }
    TCriticalSection* DataLock() const { return dataLock_; }
    void SetDataLock(TCriticalSection* value) { dataLock_ = value; }
    std::int64_t Position() const { return position_; }
    void SetPosition(std::int64_t value) { if (value >= 0) position_ = value; }
    std::int64_t DataLength() const { return dataLength_; }
    void SetDataLength(std::int64_t value) { if (value >= -1) dataLength_ = value; }
    void SetProcessPriority(TnvProcessPriority priority);
    // Whether the thread object deletes itself when it ends (see HandOverToItself).
    bool FreeOnEnd() const { return freeOnEnd_; }
    // Makes `thread` own itself: Perform then starts it through TThread::StartFreeOnTerminate, and
    // its own thread deletes it when it ends. Returns it for its settings and Perform; the caller
    // keeps no other hold on it once it runs, except through its EndedEvent. It must be
    // performed: nothing else frees it.
    static TnvCustomThreader* HandOverToItself(std::unique_ptr<TnvCustomThreader> thread);

    void Perform();
    // Marks the thread stopped, ends a pause between attempts and cancels a call in flight.
    void Stop();
    // Waits for the end of the thread, running its events meanwhile when called on the creating
    // thread. Safe with a thread that frees itself.
    void Wait();

    void SetConnection(TnvInternetConnection* connection);
    TnvInternetConnection* GetConnection();
    // Given information (owned by the caller) replaces the thread's own query.
    void SetResourceInfo(TnvResourceInfo* resourceInfo);
    // The same with a copy the thread owns: threads that run at the same time must not share one
    // information object, since each stores what its own response says. Null gives none.
    void SetResourceInfoCopy(const TnvResourceInfo* resourceInfo);
    TnvResourceInfo* ResourceInfo() const { return givenInfo_ ? givenInfo_ : ownInfo_.get(); }
    TnvUrlParser& UrlParser() { return urlParser_; }

    TnvProcessStatus Status() const { return status_; }
    const TStringList& HttpResponseHeader() const { return httpResponseHeader_; }
    const std::string& ErrorText() const { return errorText_; }
    int ErrorCode() const { return errorCode_; }
    int LastErrorCode() const { return lastErrorCode_; }

    // Events, run on the creating thread while this thread waits.
    TnvStatusChangedEvent OnStatusChanged;
    TnvErrorEvent OnError;
    TnvResourceInfoEvent OnGetResourceInfo;
    TnvUrlParsingEvent OnUrlParsing;
    TnvGetCertificateEventOf<TnvCustomThreader> OnGetCertificate;
    TnvDataItemProceedEvent OnDataItemProceed;
    TnvTerminateEvent OnTerminate;
    TnvRetryEvent OnRetry;

protected:
    void Execute() override;
    virtual void DoTerminate();
    virtual void GetHttpResourceInfo(TnvConnectAction& connect);
    // Raises OnGetResourceInfo on the creating thread.
    virtual void ReportResourceInfo(TnvResourceInfo* info);
    // The answer of the information request once its headers are read; it may be kept to read
    // its body (within the same Process call, which holds the handles it was made from). By
    // default it is closed with whatever body it brings.
    virtual void KeepInformationAnswer(std::unique_ptr<TnvHttpOpenRequestAction> answer) { answer.reset(); }
    virtual void GetFtpResourceInfo(TnvConnectAction& connect);
    virtual void ProcessHttp(TnvConnectAction& connect);
    virtual void ProcessFtp(TnvConnectAction& connect);
    virtual void Process();
    virtual void CancelConnection();
    virtual int GetTimeOut(int configured) { return configured; }
    // For the destructor of the most derived class, while every member the running thread uses
    // still exists: stops the thread and waits for its end (running its events meanwhile on the
    // creating thread). Nothing to do for a thread that never started, has ended or frees itself.
    void StopAndWaitForEnd();

    // Steps shared with the download thread.
    void GetResourceInfo(TnvConnectAction& connect);
    void EnsureResourceInfo();
    std::uint32_t GetRequestFlags() const;
    void AddRequestHeaders(TnvHttpOpenRequestAction& request);
    void SendHttpRequest(TnvHttpOpenRequestAction& request);
    void ReadHttpResourceInfo(TnvHttpOpenRequestAction& request);
    void ReportError(const std::string& message, const std::string& extra, int code);
    void SetStatus(TnvProcessStatus status);
    // Leaves the action in its connection with KeepConnection, else frees it.
    void ReleaseAction(std::unique_ptr<TnvInternetAction> action);
    // An action in use for the length of a scope, handed to ReleaseAction when the scope ends,
    // also on an exception.
    template <class T>
    class ActionInUse {
    public:
        ActionInUse(TnvCustomThreader& owner, std::unique_ptr<T> action) : owner_(owner), action_(std::move(action)) {}
        ~ActionInUse() { owner_.ReleaseAction(std::move(action_)); }
        ActionInUse(const ActionInUse&) = delete;
        ActionInUse& operator=(const ActionInUse&) = delete;

        T& operator*() const { return *action_; }
        T* operator->() const { return action_.get(); }

    private:
        TnvCustomThreader& owner_;
        std::unique_ptr<T> action_;
    };
    // The FTP file of the URL: one kept in the connection, or one opened now (a file that failed
    // to open is never kept).
    ActionInUse<TnvFtpOpenFileAction> UseFtpFile(TnvConnectAction& connect);
    // Runs `call` on the creating thread; the progress and the status change not told yet go
    // first, in the same call.
    void Synchronize(const std::function<void()>& call);
    // A progress position (OnDataItemProceed without data) that the thread's next call to the
    // creating thread tells first; it must follow soon.
    void TellProgressLater(std::int64_t position) { untoldProgress_ = position; }
    TnvThreadSynchronizer& Synchronizer() { return synchronizer_; }
    std::string RequestObject() const { return urlParser_.UrlPath() + urlParser_.Extra(); }
    HINTERNET RootHandle() const { return rootHandle_; }
    void SetLastErrorCode(int code) { lastErrorCode_ = code; }

private:
    // On the creating thread, before the start: the first status and the URL's parsing, which
    // would otherwise cost the new thread a wait for the creating one. What they raise fails the
    // thread as its first step.
    void PrepareOnCreatingThread();
    void PrepareUrl();
    void RunAttempts();
    // A status that OnStatusChanged tells with the next call to the creating thread, which
    // follows at once: one wake-up of that thread for both.
    void SetStatusLater(TnvProcessStatus status);
    void TellStatus();
    // On the creating thread: what was left untold, the progress before the status.
    void TellUntold(const std::optional<std::int64_t>& progress, const std::optional<TnvProcessStatus>& status);
    // Reports what escaped the attempts, as the end of the thread.
    void ReportEscaped(std::exception_ptr raised);
    // Reports the failure that ends the thread; a handler that raises meanwhile cannot keep the
    // failed status, or the end, from being reported.
    void ReportFailure(const std::string& message, int code);
    std::string FormatProxy() const;
    void SendWithRetries(TnvHttpSendRequestAction& send, TnvHttpOpenRequestAction& request);
    bool HandleRequestError(TnvHttpOpenRequestAction& request, int code);
    void ApplyCertificateFlags(TnvHttpOpenRequestAction& request);
    void SelectClientCertificate(TnvHttpOpenRequestAction& request);
    void CheckResponseStatus(TnvHttpOpenRequestAction& request);
    void ReadResponseHeaders(TnvHttpOpenRequestAction& request);
    void SetServerCredentials(TnvHttpOpenRequestAction& request);
    void SetProxyCredentials(TnvHttpOpenRequestAction& request);

    TnvThreadSynchronizer synchronizer_;  // first: made on the creating thread
    std::optional<TnvProcessStatus> untoldStatus_;
    std::optional<std::int64_t> untoldProgress_;
    std::exception_ptr preparationFailure_;
    std::string url_;
    TStream* dataStream_;
    int timeOut_ = 5000;
    int tryCount_ = 5;
    int batchSize_ = 8192;
    int reconnectAfter_ = 5000;
    std::string internetAgent_ = DefaultInternetAgent;
    std::string proxyBypass_;
    TnvHttpProxySettings httpProxySettings_;
    TnvFtpProxySettings ftpProxySettings_;
    bool passiveFtpMode_ = false;
    bool keepConnection_ = false;
    bool doNotGetResourceInfo_ = false;
    bool headForInformation_ = false;
    bool useInternetErrorDialog_ = false;
    TnvCertificateVerifyFlags certificateFlags_;
    bool allowCompression_ = false;
    bool dataWanted_ = true;
    TStringList extraHeaders_;
    TCriticalSection* dataLock_ = nullptr;
    std::int64_t position_ = 0;
    std::int64_t dataLength_ = -1;
    bool freeOnEnd_ = false;
    std::unique_ptr<TnvCustomThreader> self_;  // a thread that owns itself until Perform starts it

    TnvUrlParser urlParser_;
    TnvInternetConnection* sharedConnection_ = nullptr;
    std::unique_ptr<TnvInternetConnection> ownConnection_;
    std::atomic<TnvInternetConnection*> connectionInUse_{nullptr};
    TEvent stopEvent_{false, false};
    std::unique_ptr<TnvResourceInfo> ownInfo_;
    TnvResourceInfo* givenInfo_ = nullptr;
    std::unique_ptr<TnvResourceInfo> givenCopy_;
    TStringList httpResponseHeader_;
    TnvProcessStatus status_ = psUnknown;
    std::string errorText_;
    int errorCode_ = 0;
    int lastErrorCode_ = 0;
    bool errorReported_ = false;
    HINTERNET rootHandle_ = nullptr;
    TnvCertificate* certificate_ = nullptr;  // the handler's, not owned
};

}  // namespace nv
