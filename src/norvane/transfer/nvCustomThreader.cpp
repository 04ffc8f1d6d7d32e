#include "norvane/transfer/nvCustomThreader.h"

#include <algorithm>
#include <utility>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/LastError.h"
#include "norvane/transfer/nvThreaderSupport.h"

namespace nv {

using threader::IsCertificateError;

namespace {

// Errors that another attempt cannot mend: the server's final word on the request (a client
// error other than time-out and rate limits; the credentials an authentication asked for were
// refused, or there were none), a certificate problem, an answer the transfer must not trust, a
// URL it cannot serve or a header line it cannot send.
bool IsFinalError(int code) {
    if (code >= 400 && code < 500) return code != 408 && code != 429;
    return IsCertificateError(code) || code == ERROR_HTTP_RANGE_IGNORED ||
           code == ERROR_HTTP_RESOURCE_CHANGED || code == ERROR_HTTP_ENCODING_REFUSED ||
           code == ERROR_INTERNET_UNRECOGNIZED_SCHEME || code == ERROR_INTERNET_INVALID_URL ||
           code == ERROR_HTTP_INVALID_HEADER;
}

}  // namespace

TnvCustomThreader::TnvCustomThreader(const std::string& url, TStream* dataStream) : url_(url), dataStream_(dataStream) {
    urlParser_.OnUrlParsing = [this](TnvUrlParser&, URL_COMPONENTS& components) {
        if (OnUrlParsing) Synchronize([&] { OnUrlParsing(*this, components); });
    };
}

TnvCustomThreader::~TnvCustomThreader() { StopAndWaitForEnd(); }

TnvCustomThreader* TnvCustomThreader::HandOverToItself(std::unique_ptr<TnvCustomThreader> thread) {
    TnvCustomThreader* self = thread.get();
    if (!self) return nullptr;
    self->freeOnEnd_ = true;
    self->self_ = std::move(thread);
    return self;
}

void TnvCustomThreader::Perform() {
    PrepareOnCreatingThread();
    if (self_)
        StartFreeOnTerminate(std::move(self_));
    else
        Start();
}

void TnvCustomThreader::StopAndWaitForEnd() {
    if (Started() && !FreeOnTerminate() && EndedEvent()->WaitFor(0) != TWaitResult::wrSignaled) {
        Stop();
        Wait();
    }
    WaitFor();
}

void TnvCustomThreader::SetProcessPriority(TnvProcessPriority priority) {
    SetPriority(priority == ppLower ? TThreadPriority::tpLower
                                    : priority == ppHigher ? TThreadPriority::tpHigher : TThreadPriority::tpNormal);
}

void TnvCustomThreader::Stop() {
    Terminate();
    stopEvent_.SetEvent();
    CancelConnection();
}

void TnvCustomThreader::Wait() {
    // Copies first: a thread that frees itself may be gone when the wait returns.
    const std::shared_ptr<TEvent> ended = EndedEvent();
    const std::thread::id base = synchronizer_.BaseThreadId();
    WaitForThread(ended, base);
}

void TnvCustomThreader::CancelConnection() {
    if (TnvInternetConnection* connection = connectionInUse_.load()) connection->Cancel();
}

void TnvCustomThreader::SetConnection(TnvInternetConnection* connection) {
    sharedConnection_ = connection;
    ownConnection_.reset();
    connectionInUse_.store(connection);
}

TnvInternetConnection* TnvCustomThreader::GetConnection() {
    if (sharedConnection_) return sharedConnection_;
    if (!ownConnection_) {
        ownConnection_ = std::make_unique<TnvInternetConnection>();
        connectionInUse_.store(ownConnection_.get());
    }
    return ownConnection_.get();
}

void TnvCustomThreader::SetResourceInfo(TnvResourceInfo* resourceInfo) {
    if (resourceInfo == givenInfo_) return;
    ownInfo_.reset();
    givenInfo_ = resourceInfo;
}

void TnvCustomThreader::SetResourceInfoCopy(const TnvResourceInfo* resourceInfo) {
    std::unique_ptr<TnvResourceInfo> copy;
    if (resourceInfo) {
        copy = std::make_unique<TnvResourceInfo>();
        copy->Assign(resourceInfo);
    }
    SetResourceInfo(copy.get());
    givenCopy_ = std::move(copy);
}

void TnvCustomThreader::SetStatus(TnvProcessStatus status) {
    if (status == status_) return;
    status_ = status;
    if (OnStatusChanged) Synchronize([&] { OnStatusChanged(*this, status); });
}

void TnvCustomThreader::SetStatusLater(TnvProcessStatus status) {
    if (status == status_) return;
    status_ = status;
    if (OnStatusChanged) untoldStatus_ = status;
}

void TnvCustomThreader::TellStatus() {
    if (untoldStatus_) Synchronize([] {});
}

void TnvCustomThreader::Synchronize(const std::function<void()>& call) {
    if (!untoldProgress_ && !untoldStatus_) {
        synchronizer_.Synchronize(call);
        return;
    }
    const std::optional<std::int64_t> progress = std::exchange(untoldProgress_, std::nullopt);
    const std::optional<TnvProcessStatus> status = std::exchange(untoldStatus_, std::nullopt);
    synchronizer_.Synchronize([&] {
        TellUntold(progress, status);
        call();
    });
}

void TnvCustomThreader::TellUntold(const std::optional<std::int64_t>& progress,
                                   const std::optional<TnvProcessStatus>& status) {
    if (progress && OnDataItemProceed && !Terminated()) OnDataItemProceed(*this, ResourceInfo(), *progress, nullptr, 0);
    if (status && OnStatusChanged) OnStatusChanged(*this, *status);
}

void TnvCustomThreader::ReportError(const std::string& message, const std::string& extra, int code) {
    if (Terminated()) return;
    errorText_ = message;
    errorCode_ = code;
    if (message.empty()) {
        errorCode_ = GetLastError();
        errorText_ = GetInternetErrorText(errorCode_);
    }
    if (!extra.empty()) errorText_ += ": " + extra;
    errorReported_ = true;
    if (OnError) Synchronize([&] { OnError(*this, errorText_, errorCode_); });
}

void TnvCustomThreader::DoTerminate() {
    // The last progress, the final status and the end go in one call. A handler that raises
    // makes the thread fail before its end, as it would have with a call of its own.
    if (untoldProgress_ || untoldStatus_) {
        const std::optional<std::int64_t> progress = std::exchange(untoldProgress_, std::nullopt);
        const std::optional<TnvProcessStatus> status = std::exchange(untoldStatus_, std::nullopt);
        std::exception_ptr raised;
        synchronizer_.Synchronize([&] {
            try {
                TellUntold(progress, status);
            } catch (...) {
                raised = std::current_exception();
                return;
            }
            if (OnTerminate) OnTerminate(*this);
        });
        if (!raised) return;
        ReportEscaped(raised);
    }
    if (OnTerminate) Synchronize([&] { OnTerminate(*this); });
}

void TnvCustomThreader::PrepareOnCreatingThread() {
    if (synchronizer_.BaseThreadId() != std::this_thread::get_id()) return;
    const int lastError = GetLastError();  // the caller's, which a failed parse would replace
    try {
        SetStatus(psProcess);
        PrepareUrl();
    } catch (...) {
        preparationFailure_ = std::current_exception();
    }
    SetLastError(lastError);
}

void TnvCustomThreader::PrepareUrl() {
    if (!urlParser_.URL().empty()) return;
    const std::string parsed = urlParser_.Parse(url_);
    if (parsed.empty()) throw EnvInternetError::CreateFromLastError();
    url_ = parsed;
}

void TnvCustomThreader::Execute() {
    // Whatever a step or an event handler raises ends the thread here, reported; the end
    // notification follows in every case, or the item would wait for this thread for ever.
    try {
        RunAttempts();
    } catch (...) {
        ReportEscaped(std::current_exception());
    }
    DoTerminate();
}

void TnvCustomThreader::ReportEscaped(std::exception_ptr raised) {
    try {
        std::rethrow_exception(raised);
    } catch (const EnvInternetError& error) {
        ReportFailure(error.Message(), error.ErrorCode());
    } catch (const std::exception& error) {
        ReportFailure(error.what(), 0);
    } catch (...) {
        ReportFailure("Unknown error in the transfer thread", 0);
    }
}

void TnvCustomThreader::RunAttempts() {
    httpResponseHeader_.Clear();
    int attemptsLeft = tryCount_;
    lastErrorCode_ = 0;
    if (preparationFailure_) std::rethrow_exception(std::exchange(preparationFailure_, nullptr));
    // Unless told before the start: with the URL's parsing (OnUrlParsing), or right after it.
    SetStatusLater(psProcess);
    try {
        PrepareUrl();
    } catch (...) {
        TellStatus();
        throw;
    }
    TellStatus();
    for (;;) {
        try {
            Process();
            break;
        } catch (const EnvInternetError& error) {
            lastErrorCode_ = error.ErrorCode();
            if (--attemptsLeft < 1 || IsFinalError(error.ErrorCode())) throw;
            const int pause = std::max(0, GetTimeOut(reconnectAfter_));
            if (OnRetry && !Terminated()) {
                const int attempt = tryCount_ - attemptsLeft + 1;
                Synchronize([&] {
                    OnRetry(*this, attempt, tryCount_, pause, error.Message(), error.ErrorCode());
                });
            }
            stopEvent_.WaitFor(static_cast<std::uint32_t>(pause));
        }
    }
    SetStatusLater(Terminated() ? psTerminated : errorReported_ ? psErrors : psSuccess);  // told with the end
}

void TnvCustomThreader::ReportFailure(const std::string& message, int code) {
    try {
        ReportError(message, "", code);
    } catch (...) {
        // The handler's own failure: the thread fails all the same.
    }
    try {
        SetStatus(psFailed);
    } catch (...) {
        // Likewise: the end notification still follows.
    }
}

std::string TnvCustomThreader::FormatProxy() const {
    std::string name, server;
    int port = 0;
    switch (urlParser_.Scheme()) {
        case INTERNET_SCHEME_FTP:
            name = "ftp";
            server = ftpProxySettings_.Server();
            port = ftpProxySettings_.Port();
            break;
        case INTERNET_SCHEME_HTTP:
        case INTERNET_SCHEME_HTTPS:
            name = urlParser_.Scheme() == INTERNET_SCHEME_HTTP ? "http" : "https";
            server = httpProxySettings_.Server();
            port = httpProxySettings_.Port();
            break;
        default:
            return std::string();
    }
    if (server.empty()) return std::string();
    const std::string lower = LowerCase(server);
    if (lower.rfind("http", 0) != 0 && lower.rfind("ftp", 0) != 0) server = name + "://" + server;
    return Format("%s=%s:%d", name.c_str(), server.c_str(), port);
}

void TnvCustomThreader::ReleaseAction(std::unique_ptr<TnvInternetAction> action) {
    if (!keepConnection_ || !action) return;  // freed with `action`
    if (TnvInternetConnection* connection = action->Connection()) connection->KeepAction(std::move(action));
}

void TnvCustomThreader::Process() {
    TnvInternetConnection* connection = GetConnection();
    std::unique_ptr<TnvInternetOpenAction> kept = connection->TakeAction<TnvInternetOpenAction>();
    if (kept && !kept->Handle()) {
        // A kept root closed by a time-out or cancel: everything made from it is dead too.
        kept.reset();
        while (connection->TakeAction<TnvInternetResourceAction>()) {
        }
    }
    if (!kept) {
        const std::string proxy = FormatProxy();
        kept = std::make_unique<TnvInternetOpenAction>(
            connection, internetAgent_, proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY, proxy,
            proxyBypass_, 0);
        kept->Fire(-1);
    }
    ActionInUse<TnvInternetOpenAction> open(*this, std::move(kept));
    rootHandle_ = open->Handle();
    if (Terminated()) return;

    std::unique_ptr<TnvConnectAction> keptConnect = connection->TakeAction<TnvConnectAction>();
    if (!keptConnect) {
        const bool ftp = urlParser_.Scheme() == INTERNET_SCHEME_FTP;
        keptConnect = std::make_unique<TnvConnectAction>(
            connection, rootHandle_, urlParser_.Host(), static_cast<std::uint16_t>(urlParser_.Port()),
            ftp ? urlParser_.UserName() : "", ftp ? urlParser_.Password() : "",
            ftp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP, ftp && passiveFtpMode_ ? INTERNET_FLAG_PASSIVE : 0);
        keptConnect->Fire(GetTimeOut(timeOut_));
    }
    ActionInUse<TnvConnectAction> connect(*this, std::move(keptConnect));
    if (Terminated()) return;

    switch (urlParser_.Scheme()) {
        case INTERNET_SCHEME_FTP:
            ProcessFtp(*connect);
            break;
        case INTERNET_SCHEME_HTTP:
        case INTERNET_SCHEME_HTTPS:
            ProcessHttp(*connect);
            break;
        default:
            break;  // nothing to transfer
    }
}

void TnvCustomThreader::ProcessHttp(TnvConnectAction& connect) { GetResourceInfo(connect); }
void TnvCustomThreader::ProcessFtp(TnvConnectAction& connect) { GetResourceInfo(connect); }

void TnvCustomThreader::GetResourceInfo(TnvConnectAction& connect) {
    if (Terminated()) return;
    ownInfo_.reset();
    if (doNotGetResourceInfo_) {
        ownInfo_ = std::make_unique<TnvResourceInfo>();
        ownInfo_->SetName(urlParser_.UrlPath());
        return;
    }
    if (givenInfo_) return;
    if (urlParser_.Scheme() == INTERNET_SCHEME_FTP)
        GetFtpResourceInfo(connect);
    else
        GetHttpResourceInfo(connect);
    if (!Terminated() && OnGetResourceInfo) ReportResourceInfo(ResourceInfo());
}

void TnvCustomThreader::ReportResourceInfo(TnvResourceInfo* info) {
    Synchronize([&] { OnGetResourceInfo(*this, info); });
}

void TnvCustomThreader::EnsureResourceInfo() {
    if (!ResourceInfo()) ownInfo_ = std::make_unique<TnvResourceInfo>();
    ResourceInfo()->SetName(urlParser_.UrlPath());
}

TnvCustomThreader::ActionInUse<TnvFtpOpenFileAction> TnvCustomThreader::UseFtpFile(TnvConnectAction& connect) {
    TnvInternetConnection* connection = GetConnection();
    std::unique_ptr<TnvFtpOpenFileAction> file = connection->TakeAction<TnvFtpOpenFileAction>();
    if (!file) {
        file = std::make_unique<TnvFtpOpenFileAction>(connection, rootHandle_, connect.Handle(), urlParser_.UrlPath(),
                                                      GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
        file->Fire(GetTimeOut(timeOut_));
    }
    return ActionInUse<TnvFtpOpenFileAction>(*this, std::move(file));
}

void TnvCustomThreader::GetFtpResourceInfo(TnvConnectAction& connect) {
    if (givenInfo_) return;
    TnvInternetConnection* connection = GetConnection();
    {
        ActionInUse<TnvFtpOpenFileAction> file = UseFtpFile(connect);
        if (Terminated()) return;
        TnvFtpGetFileSizeAction size(connection, rootHandle_, file->Handle());
        size.Fire(GetTimeOut(timeOut_));
        EnsureResourceInfo();
        ResourceInfo()->SetSize(size.FileSize());
    }
    if (Terminated()) return;
    try {
        TnvFtpFindFirstFileAction find(connection, rootHandle_, connect.Handle(), urlParser_.UrlPath(), INTERNET_FLAG_RELOAD);
        find.Fire(GetTimeOut(timeOut_));
        EnsureResourceInfo();
        const TDateTime date = FileTimeToLocalDateTime(find.FindData().ftLastWriteTime);
        if (date > 0) ResourceInfo()->SetDate(date);
    } catch (const EnvTimeoutInternetError&) {
        throw;  // the root is closed: the attempt cannot go on
    } catch (const EnvInternetError&) {
        // The date is optional.
    }
}

}  // namespace nv
