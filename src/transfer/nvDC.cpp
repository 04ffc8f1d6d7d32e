/*
 * Runs a transfer over HTTP or FTP on a worker thread, and in the download thread writes the data
 * to a stream. Execute calls RunAttempts, which repeats Process after internet errors that another
 * attempt may mend; Process finds or opens the root, then the connect action, and hands over to
 * the HTTP or FTP step for the URL's scheme. Actions are looked up in the connection first, so
 * what KeepConnection left there is used again by the next attempt. Position and bytesDownloaded_
 * move together and survive a failed attempt, which lets an HTTP range go on where it stopped.
 * Failures travel as EnvInternetError, whose code holds either a library error or an HTTP status,
 * and that code decides about retries.
 */
#include "transfer/nvDC.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "http/nvHttpAuth.h"
#include "http/nvUtils.h"
#include "platform/Format.h"
#include "platform/LastError.h"

namespace nv {

namespace {

// The certificate problems a request is told to accept, as security flags.
std::uint32_t SecurityFlagsOf(TnvCertificateVerifyFlags flags) {
    // Each problem maps to its own bit, so accepting a wrong name and a wrong date sets two bits
    // and leaves the others refused. An empty set gives 0, which changes nothing when
    // ApplyCertificateFlags merges it in.
    std::uint32_t result = 0;
    if (flags.Contains(cfIgnoreCommonNameInvalid)) result |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (flags.Contains(cfIgnoreDateInvalid)) result |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    if (flags.Contains(cfIgnoreUnknownAuthority)) result |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (flags.Contains(cfIgnoreRevocation)) result |= SECURITY_FLAG_IGNORE_REVOCATION;
    if (flags.Contains(cfIgnoreWrongUsage)) result |= SECURITY_FLAG_IGNORE_WRONG_USAGE;
    return result;
}

// A certificate the server shows, or one it wants from us, does not change by trying again.
bool IsCertificateError(int code) {
    // A certificate error raised by a send gets here only after SendWithRetries has given up on
    // it, so the configured flags or a client certificate have had their chance where
    // HandleRequestError covers the code.
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
        case ERROR_INTERNET_SEC_CERT_ERRORS:
        case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
            return true;
        default:
            return false;
    }
}

// A header that is absent and one that does not fit the buffer both give false, and the text then
// keeps its earlier value. On success the length excludes the terminating zero, so it is the exact
// size of the value.
bool QueryText(HINTERNET request, std::uint32_t level, std::string& text) {
    char buffer[1024];
    std::uint32_t length = sizeof buffer;
    if (!HttpQueryInfo(request, level, buffer, &length, nullptr)) return false;
    text.assign(buffer, length);
    return true;
}

// A header date as local time; 0 when absent or unreadable.
TDateTime QueryDate(HINTERNET request, std::uint32_t level) {
    // The library parses the header into its parts, and those are joined as UTC before the change
    // to local time. Callers test for a result above 0, so each failing step returns 0 instead of
    // raising.
    SYSTEMTIME time{};
    std::uint32_t length = sizeof time;
    if (!HttpQueryInfo(request, level | HTTP_QUERY_FLAG_SYSTEMTIME, &time, &length, nullptr)) return 0;
    TDateTime utc = 0;
    if (!TryEncodeDate(time.wYear, time.wMonth, time.wDay, utc)) return 0;
    utc += EncodeTime(time.wHour, time.wMinute, time.wSecond, 0);
    TDateTime local = 0;
    return UtcToLocal(utc, local) ? local : 0;
}

// Errors that another attempt cannot mend: the server's final word on the request (a client
// error other than authentication, time-out and rate limits), a certificate problem, an answer
// the transfer must not trust, or a URL it cannot serve.
bool IsFinalError(int code) {
    // HTTP statuses and library codes share one number: 404 is final, while 401, 407, 408 and 429
    // may be tried again. A 503 lies outside this range and matches nothing below, so it is
    // retried too.
    if (code >= 400 && code < 500) return code != 401 && code != 407 && code != 408 && code != 429;
    return IsCertificateError(code) || code == ERROR_HTTP_RANGE_IGNORED || code == ERROR_HTTP_RESOURCE_CHANGED ||
           code == ERROR_INTERNET_UNRECOGNIZED_SCHEME || code == ERROR_INTERNET_INVALID_URL;
}

// "bytes first-last/total" of a Content-Range; total is -1 when the server wrote "*".
bool ParseContentRange(const std::string& text, std::int64_t& first, std::int64_t& last, std::int64_t& total) {
    long long a = 0, b = 0, c = -1;
    char tail = 0;
    if (std::sscanf(text.c_str(), " bytes %lld-%lld/%lld %c", &a, &b, &c, &tail) == 3 && a >= 0 && b >= a && c > b) {
        first = a, last = b, total = c;
        return true;
    }
    if (std::sscanf(text.c_str(), " bytes %lld-%lld/* %c", &a, &b, &tail) == 2 && a >= 0 && b >= a) {
        first = a, last = b, total = -1;
        return true;
    }
    return false;
}

// Hands an action to its release step when the scope ends, also on an exception.
class ActionRelease {
public:
    ActionRelease(TnvInternetAction* action, std::function<void(TnvInternetAction*)> release)
        : action_(action), release_(std::move(release)) {}
    // Scopes unwind in reverse, so a request or file is released before the connect action it came
    // from, and that before the root. The release step must not throw, since an exception leaving
    // a destructor ends the program.
    ~ActionRelease() { release_(action_); }
    // A copy would release the same action a second time.
    ActionRelease(const ActionRelease&) = delete;
    ActionRelease& operator=(const ActionRelease&) = delete;

private:
    TnvInternetAction* action_;
    std::function<void(TnvInternetAction*)> release_;
};

}  // namespace

// ---- the transfer thread

TnvCustomThreader::TnvCustomThreader(const std::string& url, TStream* dataStream) : url_(url), dataStream_(dataStream) {
    // The parser raises its event on the thread that parses, normally the worker, so it is passed
    // on to the creating thread here. OnUrlParsing is looked up at the time of the call and may
    // therefore be assigned after construction.
    urlParser_.OnUrlParsing = [this](TnvUrlParser&, URL_COMPONENTS& components) {
        if (OnUrlParsing) Synchronize([&] { OnUrlParsing(*this, components); });
    };
}

TnvCustomThreader::~TnvCustomThreader() { StopAndWaitForEnd(); }

void TnvCustomThreader::Perform() {
    // A thread that frees itself is given away with this pointer. It may have ended and been
    // deleted by the time the call returns, so no member may be touched after it.
    if (freeOnEnd_)
        StartFreeOnTerminate(std::unique_ptr<TThread>(this));
    else
        Start();
}

// Stop comes first, or the wait would last as long as the transfer. Wait keeps running events on
// the creating thread, because the worker may be standing in Synchronize until this very thread
// has run its handler.
void TnvCustomThreader::StopAndWaitForEnd() {
    if (Started() && !FreeOnTerminate() && EndedEvent()->WaitFor(0) != TWaitResult::wrSignaled) {
        Stop();
        Wait();
    }
    WaitFor();
}

void TnvCustomThreader::SetProcessPriority(TnvProcessPriority priority) {
    // Any value other than ppLower and ppHigher gives normal priority.
    SetPriority(priority == ppLower ? TThreadPriority::tpLower
                                    : priority == ppHigher ? TThreadPriority::tpHigher : TThreadPriority::tpNormal);
}

// The order matters: the flag is set before anything wakes the worker. A worker that leaves its
// pause or a cancelled call then finds Terminated true, so it does not start a new transfer or
// report the cancellation as an error.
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
    // The pointer is read once, so the null test and the call see the same value. It is null
    // before the worker has made its connection; the Terminated checks between the steps then end
    // the work.
    if (TnvInternetConnection* connection = connectionInUse_.load()) connection->Cancel();
}

// A given connection stays the caller's and takes the place of the thread's own. Null goes back to
// a private one, which GetConnection makes at its next call; until then Stop has nothing to
// cancel.
void TnvCustomThreader::SetConnection(TnvInternetConnection* connection) {
    sharedConnection_ = connection;
    ownConnection_.reset();
    connectionInUse_.store(connection);
}

// The connection is made at first use and the same one is returned afterwards, so a later attempt
// finds the actions kept in it. Storing it in connectionInUse_ is what lets Stop reach it from
// another thread.
TnvInternetConnection* TnvCustomThreader::GetConnection() {
    if (sharedConnection_) return sharedConnection_;
    if (!ownConnection_) {
        ownConnection_ = std::make_unique<TnvInternetConnection>();
        connectionInUse_.store(ownConnection_.get());
    }
    return ownConnection_.get();
}

// Given information goes before the thread's own in ResourceInfo, so the own one is dropped on a
// change. Setting the pointer already in place, null included, changes nothing and keeps
// information that was queried before.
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
    // The new copy is put in place before the old one is freed, so givenInfo_ never points at a
    // deleted object. As the copying is done by now, the source may even be the information this
    // thread holds at present.
    SetResourceInfo(copy.get());
    givenCopy_ = std::move(copy);
}

// Setting the same status again raises no event. The field changes before the call, so a handler
// that reads Status sees the new value.
void TnvCustomThreader::SetStatus(TnvProcessStatus status) {
    if (status == status_) return;
    status_ = status;
    if (OnStatusChanged) Synchronize([&] { OnStatusChanged(*this, status); });
}

void TnvCustomThreader::ReportError(const std::string& message, const std::string& extra, int code) {
    // The error of a call that Stop cancelled is not reported as a failure.
    if (Terminated()) return;
    errorText_ = message;
    errorCode_ = code;
    // An empty message stands for the library's last error, and the code passed in is then
    // ignored. Such a call has to follow the failed one directly, before another library call
    // replaces that error.
    if (message.empty()) {
        errorCode_ = GetLastError();
        errorText_ = GetInternetErrorText(errorCode_);
    }
    if (!extra.empty()) errorText_ += ": " + extra;
    // This makes RunAttempts end with psErrors instead of psSuccess, even when the transfer goes
    // on after the report.
    errorReported_ = true;
    if (OnError) Synchronize([&] { OnError(*this, errorText_, errorCode_); });
}

void TnvCustomThreader::DoTerminate() {
    // Runs after the last status has been stored, so a handler can read the outcome from Status.
    if (OnTerminate) Synchronize([&] { OnTerminate(*this); });
}

void TnvCustomThreader::PrepareUrl() {
    // A parser that already holds a URL is left as it is, with whatever was set in it before
    // Perform. Parsing lies outside the retry loop, so a URL that cannot be parsed fails at once.
    if (!urlParser_.URL().empty()) return;
    const std::string parsed = urlParser_.Parse(url_);
    if (parsed.empty()) throw EnvInternetError::CreateFromLastError();
    url_ = parsed;
}

void TnvCustomThreader::Execute() {
    // Whatever a step or an event handler raises ends the thread here, reported; the end
    // notification follows in every case, or the item would wait for this thread for ever.
    try {
        // Only an internet error carries a code of its own; any other exception is reported with
        // code 0 and has not been retried, since RunAttempts catches nothing but EnvInternetError.
        RunAttempts();
    } catch (const EnvInternetError& error) {
        ReportFailure(error.Message(), error.ErrorCode());
    } catch (const std::exception& error) {
        ReportFailure(error.what(), 0);
    } catch (...) {
        ReportFailure("Unknown error in the transfer thread", 0);
    }
    DoTerminate();
}

// With a tryCount_ of 5 there are at most five calls of Process with four pauses between them: the
// counter reaches 0 at the fifth failure, which is thrown on to Execute. A final error is thrown
// at the first failure.
void TnvCustomThreader::RunAttempts() {
    httpResponseHeader_.Clear();
    int attemptsLeft = tryCount_;
    lastErrorCode_ = 0;
    SetStatus(psProcess);
    PrepareUrl();
    for (;;) {
        try {
            Process();
            break;
        } catch (const EnvInternetError& error) {
            // Kept for the next attempt: AddRangeHeader looks at it to decide whether an open
            // range is asked for again.
            lastErrorCode_ = error.ErrorCode();
            if (--attemptsLeft < 1 || IsFinalError(error.ErrorCode())) throw;
            // Waiting on the event instead of sleeping lets Stop end the pause; Process then
            // returns at its first check. The lower bound of 0 matters because GetTimeOut may be
            // overridden: -1 cast to unsigned would become a wait of 4294967295.
            stopEvent_.WaitFor(static_cast<std::uint32_t>(std::max(0, GetTimeOut(reconnectAfter_))));
        }
    }
    // A stop outranks reported errors, and those outrank success.
    SetStatus(Terminated() ? psTerminated : errorReported_ ? psErrors : psSuccess);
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

// After this call the action must not be used: it is deleted, or it belongs to the connection,
// where FindAction returns it later. Without KeepConnection each attempt therefore starts from a
// new root.
void TnvCustomThreader::ReleaseAction(TnvInternetAction* action) {
    if (!keepConnection_)
        delete action;
    else if (TnvInternetConnection* connection = action->Connection())
        connection->KeepAction(*action);
}

void TnvCustomThreader::Process() {
    TnvInternetConnection* connection = GetConnection();
    const auto release = [this](TnvInternetAction* action) { ReleaseAction(action); };

    TnvInternetOpenAction* open = connection->FindAction<TnvInternetOpenAction>();
    if (open && !open->Handle()) {
        // A kept root closed by a time-out or cancel: everything made from it is dead too.
        while (auto* dead = connection->FindAction<TnvInternetResourceAction>()) delete dead;
        open = nullptr;
    }
    if (!open) {
        const std::string proxy = FormatProxy();
        auto fresh = std::make_unique<TnvInternetOpenAction>(
            connection, internetAgent_, proxy.empty() ? INTERNET_OPEN_TYPE_PRECONFIG : INTERNET_OPEN_TYPE_PROXY, proxy,
            proxyBypass_, 0);
        // The action stays in the unique_ptr until Fire has succeeded, so one that failed is freed
        // and never found as a kept one. Only then does it pass to the releasing guard; the
        // connect action below follows the same order.
        fresh->Fire(-1);
        open = fresh.release();
    }
    ActionRelease releaseOpen(open, release);
    // The handle is valid only while the root action lives, so each attempt stores it anew before
    // a later step uses it.
    rootHandle_ = open->Handle();
    // Leaving early is no error: RunAttempts sees a normal return and sets psTerminated.
    if (Terminated()) return;

    // The search goes by type alone and compares no host, port or user, so a shared or kept
    // connection has to belong to the same server as this URL.
    TnvConnectAction* connect = connection->FindAction<TnvConnectAction>();
    if (!connect) {
        const bool ftp = urlParser_.Scheme() == INTERNET_SCHEME_FTP;
        // Only FTP logs in while connecting. For HTTP the user name and password are left out here
        // and set on the request once the server has answered 401.
        auto fresh = std::make_unique<TnvConnectAction>(
            connection, rootHandle_, urlParser_.Host(), static_cast<std::uint16_t>(urlParser_.Port()),
            ftp ? urlParser_.UserName() : "", ftp ? urlParser_.Password() : "",
            ftp ? INTERNET_SERVICE_FTP : INTERNET_SERVICE_HTTP, ftp && passiveFtpMode_ ? INTERNET_FLAG_PASSIVE : 0);
        fresh->Fire(GetTimeOut(timeOut_));
        connect = fresh.release();
    }
    ActionRelease releaseConnect(connect, release);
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
    // A new attempt must not build on facts from the failed one. A pointer that a handler received
    // through OnGetResourceInfo to the thread's own information therefore dies with the next
    // attempt.
    ownInfo_.reset();
    if (doNotGetResourceInfo_) {
        // Only the name is known at this point; with HTTP, RequestData fills in the rest from the
        // first data answer, which saves a separate request.
        ownInfo_ = std::make_unique<TnvResourceInfo>();
        ownInfo_->SetName(urlParser_.UrlPath());
        return;
    }
    // Given information replaces the query, and no event is raised for it here.
    if (givenInfo_) return;
    if (urlParser_.Scheme() == INTERNET_SCHEME_FTP)
        GetFtpResourceInfo(connect);
    else
        GetHttpResourceInfo(connect);
    if (!Terminated() && OnGetResourceInfo) {
        TnvResourceInfo* info = ResourceInfo();
        Synchronize([&] { OnGetResourceInfo(*this, info); });
    }
}

// Called before a step writes to the information, because none may exist yet. It sets the name on
// given information as well, so such an object is changed by the thread.
void TnvCustomThreader::EnsureResourceInfo() {
    if (!ResourceInfo()) ownInfo_ = std::make_unique<TnvResourceInfo>();
    ResourceInfo()->SetName(urlParser_.UrlPath());
}

// Reload asks for the server's data instead of a cached copy. The secure flag is what turns an
// https URL into an encrypted request, since Process connects both HTTP schemes with the same
// service type.
std::uint32_t TnvCustomThreader::GetRequestFlags() const {
    std::uint32_t flags = INTERNET_FLAG_RELOAD;
    if (keepConnection_) flags |= INTERNET_FLAG_KEEP_CONNECTION;
    if (urlParser_.Scheme() == INTERNET_SCHEME_HTTPS) flags |= INTERNET_FLAG_SECURE;
    return flags;
}

void TnvCustomThreader::GetHttpResourceInfo(TnvConnectAction& connect) {
    // The request is a local object and ends with this method even under KeepConnection; the
    // download thread sends a request of its own for the data. Headers can be added only after
    // Fire, which gives the request its handle.
    TnvHttpOpenRequestAction request(GetConnection(), rootHandle_, connect.Handle(), "GET", RequestObject(), "", "",
                                     {}, GetRequestFlags());
    request.Fire(GetTimeOut(timeOut_));
    AddRequestHeaders(request);
    SendHttpRequest(request);
    if (!Terminated()) ReadHttpResourceInfo(request);
}

// A header already present is not replaced, so running this again on a kept request adds no
// duplicates. The extra headers go in first, which lets the caller's Accept-Encoding win over the
// default one.
void TnvCustomThreader::AddRequestHeaders(TnvHttpOpenRequestAction& request) {
    if (!extraHeaders_.Empty())
        HttpAddRequestHeaders(request.Handle(), Trim(extraHeaders_.Join("\r\n")), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    if (allowCompression_)
        HttpAddRequestHeaders(request.Handle(), "Accept-Encoding: gzip, deflate", HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    // Basic proxy credentials are sent without waiting to be asked. With atAutoDetect they are set
    // only after a 407, in SendHttpRequest.
    if (httpProxySettings_.AuthenticationType() == atBasic &&
        (!httpProxySettings_.UserName().empty() || !httpProxySettings_.Password().empty())) {
        TnvHttpBasicAuthorization basic;
        TStringList challenges{"Basic"};
        basic.Authorize(urlParser_, "", httpProxySettings_.UserName(), httpProxySettings_.Password(), challenges,
                        static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(this)));
        HttpAddRequestHeaders(request.Handle(), "Proxy-Authorization: " + basic.Credentials(), HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    }
}

// Sends the request up to four times: a 401 or a detected proxy's 407 sets credentials and sends
// again, and the fourth refusal is thrown. Any other failing status is thrown at once. After a
// stop it returns normally with no checked answer, so callers have to test Terminated before they
// read from the request.
void TnvCustomThreader::SendHttpRequest(TnvHttpOpenRequestAction& request) {
    int exchanges = 0;
    while (!Terminated() && exchanges < 4) {
        ++exchanges;
        {
            TnvHttpSendRequestAction send(GetConnection(), rootHandle_, request.Handle(), "", nullptr, 0);
            SendWithRetries(send, request);
        }
        try {
            CheckResponseStatus(request);
            return;
        } catch (const EnvInternetError& error) {
            // The interactive dialog does not exist here, so the exchanges go on without it.
            if (exchanges >= 4) throw;
            if (error.ErrorCode() == 401) {
                SetServerCredentials(request);
            } else if (error.ErrorCode() == 407 && httpProxySettings_.AuthenticationType() == atAutoDetect) {
                SetProxyCredentials(request);
            } else {
                throw;
            }
        }
    }
}

void TnvCustomThreader::SendWithRetries(TnvHttpSendRequestAction& send, TnvHttpOpenRequestAction& request) {
    // Counts the library's own requests for a repeat: nine in a row are followed, so the tenth
    // send is the last.
    int repeatRequests = 0;
    int handledLast = 0;
    for (;;) {
        try {
            send.Fire(GetTimeOut(timeOut_));
            return;
        } catch (const EnvTimeoutInternetError&) {
            // A time-out closes the root, so this request cannot be sent again; the next attempt
            // has to build everything anew.
            throw;
        } catch (const EnvInternetError& error) {
            if (error.ErrorCode() == ERROR_INTERNET_FORCE_RETRY) {
                if (++repeatRequests >= 10) throw;
                continue;
            }
            repeatRequests = 0;
            // A problem is handled at most once in a row.
            if (error.ErrorCode() == handledLast) throw;
            // A certificate with a wrong date and a wrong name can be handled twice, once for each
            // code. The same code coming back shows that handling it did not help, and it is
            // thrown.
            handledLast = error.ErrorCode();
            if (!HandleRequestError(request, error.ErrorCode())) throw;
        }
    }
}

// True means that sending again is worth a try, not that the problem is solved. With no flag
// configured the next send fails with the same code, and SendWithRetries then throws it.
bool TnvCustomThreader::HandleRequestError(TnvHttpOpenRequestAction& request, int code) {
    switch (code) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
        case ERROR_INTERNET_SEC_CERT_CN_INVALID:
        case ERROR_INTERNET_INVALID_CA:
        case ERROR_INTERNET_SEC_INVALID_CERT:
        case ERROR_INTERNET_SEC_CERT_REVOKED:
            ApplyCertificateFlags(request);
            return true;
        case ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED:
            SelectClientCertificate(request);
            return true;
        default:
            return false;
    }
}

void TnvCustomThreader::ApplyCertificateFlags(TnvHttpOpenRequestAction& request) {
    if (urlParser_.Scheme() != INTERNET_SCHEME_HTTPS) return;
    std::uint32_t flags = 0;
    std::uint32_t length = sizeof flags;
    if (!InternetQueryOption(request.Handle(), INTERNET_OPTION_SECURITY_FLAGS, &flags, &length))
        throw EnvInternetError::CreateFromLastError();
    // The flags already set on the request are read first and kept, so handling a second problem
    // does not undo the first.
    flags |= SecurityFlagsOf(certificateFlags_);
    if (!InternetSetOption(request.Handle(), INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
        throw EnvInternetError::CreateFromLastError();
}

void TnvCustomThreader::SelectClientCertificate(TnvHttpOpenRequestAction& request) {
    // The handler gets this field by reference, so a certificate chosen for an earlier request
    // must not show through.
    certificate_ = nullptr;
    bool handled = false;
    TnvCertificateList extraCertificates(false);
    if (OnGetCertificate) Synchronize([&] { OnGetCertificate(*this, certificate_, extraCertificates, handled); });
    // Left unhandled, the request is unchanged; it is sent once more and the same error then ends
    // the sending.
    if (!handled) return;
    bool set = false;
    if (certificate_) {
        const INTERNET_CLIENT_CERT_CONTEXT context{certificate_->Context(), certificate_->PrivateKey()};
        set = InternetSetOption(request.Handle(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, &context, sizeof context);
    } else {
        // A handler that says handled but gives no certificate chooses to go on without one, which
        // the library is told by a null context.
        set = InternetSetOption(request.Handle(), INTERNET_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
    }
    if (!set) throw EnvInternetError::CreateFromLastError();
}

// The values are stored on the request handle, and the library uses them when SendHttpRequest
// sends the same request again. An empty name or password is left unset.
void TnvCustomThreader::SetServerCredentials(TnvHttpOpenRequestAction& request) {
    const std::string& user = urlParser_.UserName();
    const std::string& password = urlParser_.Password();
    if (!user.empty())
        InternetSetOption(request.Handle(), INTERNET_OPTION_USERNAME, user.c_str(), static_cast<std::uint32_t>(user.size()));
    if (!password.empty())
        InternetSetOption(request.Handle(), INTERNET_OPTION_PASSWORD, password.c_str(),
                          static_cast<std::uint32_t>(password.size()));
}

// Works like SetServerCredentials, but for the proxy's options and with the proxy settings instead
// of the URL's user.
void TnvCustomThreader::SetProxyCredentials(TnvHttpOpenRequestAction& request) {
    const std::string& user = httpProxySettings_.UserName();
    const std::string& password = httpProxySettings_.Password();
    if (!user.empty())
        InternetSetOption(request.Handle(), INTERNET_OPTION_PROXY_USERNAME, user.c_str(),
                          static_cast<std::uint32_t>(user.size()));
    if (!password.empty())
        InternetSetOption(request.Handle(), INTERNET_OPTION_PROXY_PASSWORD, password.c_str(),
                          static_cast<std::uint32_t>(password.size()));
}

void TnvCustomThreader::ReadResponseHeaders(TnvHttpOpenRequestAction& request) {
    httpResponseHeader_.Clear();
    std::uint32_t length = 0;
    // With no buffer this call is meant to fail and only tells the size needed. The second call
    // returns the length without the terminating zero, to which the text is then cut.
    HttpQueryInfo(request.Handle(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &length, nullptr);
    if (length == 0) return;
    std::string text(length, '\0');
    if (!HttpQueryInfo(request.Handle(), HTTP_QUERY_RAW_HEADERS_CRLF, text.data(), &length, nullptr)) return;
    text.resize(length);
    httpResponseHeader_.SetText(text);
}

void TnvCustomThreader::CheckResponseStatus(TnvHttpOpenRequestAction& request) {
    // Read before the status is judged, so HttpResponseHeader also shows the headers of a refused
    // answer.
    ReadResponseHeaders(request);
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!HttpQueryInfo(request.Handle(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) {
        // A missing status is reported but not thrown: the transfer goes on and ends with
        // psErrors. The empty message takes the text of the query that has just failed.
        ReportError("", "Status Code", 0);
        return;
    }
    EnsureResourceInfo();
    // Stored before the throw below, so the status is known for a refused request too. The
    // exception carries the same number as its code, which SendHttpRequest and IsFinalError
    // compare.
    ResourceInfo()->SetStatusCode(static_cast<int>(status));
    if (status >= 400)
        throw EnvInternetError(Format("HTTP resource access error occured, code = %d", static_cast<int>(status)),
                               static_cast<int>(status));
}

void TnvCustomThreader::ReadHttpResourceInfo(TnvHttpOpenRequestAction& request) {
    const HINTERNET handle = request.Handle();
    std::string text;
    // The length as text: sizes beyond 2 GiB must not wrap.
    if (QueryText(handle, HTTP_QUERY_CONTENT_LENGTH, text)) {
        const std::int64_t size = StrToInt64Def(text, -1);
        if (size >= 0) {
            EnsureResourceInfo();
            ResourceInfo()->SetSize(size);
        }
    }
    if (Terminated()) return;
    TDateTime date = QueryDate(handle, HTTP_QUERY_LAST_MODIFIED);
    // A header whose date cannot be read still counts as dated, because its presence is what the
    // check on ranges below asks about.
    bool dated = date > 0 || QueryText(handle, HTTP_QUERY_LAST_MODIFIED, text);
    if (!dated) {
        date = QueryDate(handle, HTTP_QUERY_DATE);
        dated = date > 0 || QueryText(handle, HTTP_QUERY_DATE, text);
    }
    if (date > 0) {
        EnsureResourceInfo();
        ResourceInfo()->SetDate(date);
    }
    if (!dated) {
        const bool ranges = QueryText(handle, HTTP_QUERY_ACCEPT_RANGES, text) && SameText(Trim(text), "bytes");
        // A size of 0 stands for unknown: CheckDataAnswer compares sizes only above 0. An answer
        // with neither a date nor byte ranges loses its size here, as does one without a content
        // type below.
        if (!ranges && ResourceInfo()) ResourceInfo()->SetSize(0);
    }
    if (Terminated()) return;
    if (QueryText(handle, HTTP_QUERY_CONTENT_TYPE, text)) {
        EnsureResourceInfo();
        ResourceInfo()->SetContentType(text);
    } else if (ResourceInfo()) {
        ResourceInfo()->SetSize(0);
    }
    if (QueryText(handle, HTTP_QUERY_CONTENT_DISPOSITION, text)) {
        EnsureResourceInfo();
        ResourceInfo()->SetContentDisposition(text);
    }
    if (ResourceInfo()) {
        // Both are kept as the server wrote them, since If-Range has to send them back and
        // CheckDataAnswer compares the text. An absent header clears the old value, so a later
        // answer is not measured against it.
        ResourceInfo()->SetETag(QueryText(handle, HTTP_QUERY_ETAG, text) ? Trim(text) : "");
        ResourceInfo()->SetLastModified(QueryText(handle, HTTP_QUERY_LAST_MODIFIED, text) ? Trim(text) : "");
    }
    if (Terminated()) return;
    if (QueryText(handle, HTTP_QUERY_CONTENT_ENCODING, text)) {
        EnsureResourceInfo();
        ResourceInfo()->SetCompressed(LowerCase(text).find("gzip") != std::string::npos);
    }
    // Seeking to the end succeeds only where the library can position in the resource. With size
    // 1000 known, an end of 1000 allows random access; with size 0, the end becomes the size and
    // random access is not set here.
    const std::int64_t end = InternetSetFilePointer(handle, 0, FILE_END);
    if (end > 0) {
        EnsureResourceInfo();
        if (ResourceInfo()->Size() != 0)
            ResourceInfo()->SetAllowsRandomAccess(true);
        else
            ResourceInfo()->SetSize(end);
    }
}

void TnvCustomThreader::GetFtpResourceInfo(TnvConnectAction& connect) {
    if (givenInfo_) return;
    TnvInternetConnection* connection = GetConnection();
    TnvFtpOpenFileAction* file = connection->FindAction<TnvFtpOpenFileAction>();
    if (!file) {
        auto fresh = std::make_unique<TnvFtpOpenFileAction>(connection, rootHandle_, connect.Handle(), urlParser_.UrlPath(),
                                                            GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
        fresh->Fire(GetTimeOut(timeOut_));  // a file that failed to open is never kept
        file = fresh.release();
    }
    {
        // The inner scope releases the file before the directory search below, because an FTP
        // session does not serve another command while a file is open. With KeepConnection the
        // file stays open for the download.
        ActionRelease releaseFile(file, [this](TnvInternetAction* action) { ReleaseAction(action); });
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

// ---- the download thread

TnvDownLoadThreader::TnvDownLoadThreader(const std::string& url, TStream* dataStream, bool resourceInfoOnly)
    : TnvCustomThreader(url, dataStream), resourceInfoOnly_(resourceInfoOnly) {}

// The base destructor would come too late: the running thread uses this class's counters and
// virtual methods, and both are gone once this destructor has ended.
TnvDownLoadThreader::~TnvDownLoadThreader() { StopAndWaitForEnd(); }

void TnvDownLoadThreader::RemoveContentHeaders() {
    TStringList& headers = ExtraHeaders();
    // Such headers describe a body, and the GET requests sent here have none. The text is matched
    // anywhere in the line, and the caller's own list is changed. Going backwards keeps a deletion
    // from shifting entries not yet looked at.
    for (int i = headers.Count() - 1; i >= 0; --i)
        if (LowerCase(headers[i]).find("content-") != std::string::npos) headers.Delete(i);
}

// Asks for what is left of the part and notes its start for CheckDataAnswer. With Position 1000
// and DataLength 500 the range is 1000-1499; after 200 bytes Position is 1200 and 300 are left,
// giving 1200-1499. The end stays fixed because Position and bytesDownloaded_ grow by the same
// amount.
void TnvDownLoadThreader::AddRangeHeader(TnvHttpOpenRequestAction& request) {
    // Replaced rather than added if new: a kept request, or a later attempt, asks for the rest of
    // the range from where the last one stopped.
    std::string range;
    // Stays -1 when no range is sent, and a 206 answer is then refused.
    rangeStart_ = -1;
    if (DataLength() >= 0) {
        const std::int64_t rest = DataLength() - bytesDownloaded_;
        range = Format("Range: bytes=%lld-%lld", static_cast<long long>(Position()),
                       static_cast<long long>(Position() + rest - 1));
        rangeStart_ = Position();
    } else if (LastErrorCode() != ERROR_HTTP_INVALID_SERVER_RESPONSE) {
        // With an open length everything is asked for from the first byte. After an invalid server
        // response the next attempt leaves the range out and sends a plain GET.
        range = "Range: bytes=0-";
        rangeStart_ = 0;
    }
    // A name with an empty value removes the header under the replace flag, so a kept request does
    // not carry the range of an earlier attempt.
    HttpAddRequestHeaders(request.Handle(), range.empty() ? "Range:" : range,
                          HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
    // The range holds only for the version of the resource the other parts come from: a changed
    // one is sent whole, which the answer's check then tells apart.
    std::string validator;
    if (const TnvResourceInfo* info = ResourceInfo(); info && !range.empty() && !DoNotGetResourceInfo()) {
        // If-Range accepts only a strong tag, so a weak one gives way to the Last-Modified text.
        // With neither, the header is removed.
        if (!info->ETag().empty() && info->ETag().rfind("W/", 0) != 0)
            validator = info->ETag();
        else
            validator = info->LastModified();
    }
    HttpAddRequestHeaders(request.Handle(), validator.empty() ? "If-Range:" : "If-Range: " + validator,
                          HTTP_ADDREQ_FLAG_REPLACE | HTTP_ADDREQ_FLAG_ADD);
}

// Decides whether the answer's bytes belong at Position, before any of them is read. A mismatch
// throws a code that IsFinalError does not retry; a whole answer to a range request is accepted
// only for a part that begins at byte 0.
void TnvDownLoadThreader::CheckDataAnswer(TnvHttpOpenRequestAction& request) {
    const HINTERNET handle = request.Handle();
    std::uint32_t status = 0;
    std::uint32_t length = sizeof status;
    if (!HttpQueryInfo(handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr)) return;
    // With the information taken from this very answer there is nothing to compare it with.
    const TnvResourceInfo* expected = DoNotGetResourceInfo() ? nullptr : ResourceInfo();
    std::string text;
    if (expected) {
        // A header missing on either side does not count as a difference, since then nothing can
        // be compared.
        const auto differs = [&](std::uint32_t level, const std::string& known) {
            return !known.empty() && QueryText(handle, level, text) && Trim(text) != known;
        };
        // A weak tag may differ between equivalent answers (another encoding): only a strong one counts.
        const bool strongTag = expected->ETag().rfind("W/", 0) != 0;
        if ((strongTag && differs(HTTP_QUERY_ETAG, expected->ETag())) ||
            differs(HTTP_QUERY_LAST_MODIFIED, expected->LastModified()))
            throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED), ERROR_HTTP_RESOURCE_CHANGED);
    }
    const std::int64_t size = expected ? expected->Size() : 0;
    if (status == 206) {
        // The start must be the one asked for, or the data would land at the wrong place in the
        // stream. An end earlier than asked is accepted, because ProcessHttp requests the
        // remainder.
        std::int64_t first = 0, last = 0, total = 0;
        if (rangeStart_ < 0 || !QueryText(handle, HTTP_QUERY_CONTENT_RANGE, text) ||
            !ParseContentRange(text, first, last, total) || first != rangeStart_)
            throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RANGE_IGNORED), ERROR_HTTP_RANGE_IGNORED);
        if (size > 0 && total >= 0 && total != size)
            throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED), ERROR_HTTP_RESOURCE_CHANGED);
        return;
    }
    if (status / 100 != 2) return;
    // The whole resource from its first byte.
    if (size > 0 && QueryText(handle, HTTP_QUERY_CONTENT_LENGTH, text) && StrToInt64Def(text, -1) != size)
        throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RESOURCE_CHANGED), ERROR_HTTP_RESOURCE_CHANGED);
    // A request from byte 0, or one without a range, is met by the whole resource.
    if (rangeStart_ <= 0) return;
    // A part that starts at the resource's first byte is read again from there; any other part
    // cannot be served by this server.
    if (Position() - bytesDownloaded_ != 0)
        throw EnvInternetError(GetInternetErrorText(ERROR_HTTP_RANGE_IGNORED), ERROR_HTTP_RANGE_IGNORED);
    // A part of bytes 0-499 that has 200 starts over at 0. A part that began at 1000 and stands at
    // 1200 has failed above, as 1200 - 200 is not 0.
    ReadFromPartStart();
}

// The difference is the part's first byte, because ReadData moves both values by the same amount.
// With nothing downloaded yet, this changes nothing.
void TnvDownLoadThreader::ReadFromPartStart() {
    SetPosition(Position() - bytesDownloaded_);
    bytesDownloaded_ = 0;
}

// Tells whether a part of known length still lacks bytes; an open length has nothing to measure
// against and counts as done. When the caller cannot continue, a short part is thrown with a code
// that allows another attempt.
bool TnvDownLoadThreader::RangeWantsMore(bool canContinue) {
    if (Terminated() || DataLength() < 0 || bytesDownloaded_ >= DataLength()) return false;
    if (!canContinue)
        throw EnvInternetError("The server sent less data than was asked for", ERROR_INTERNET_CONNECTION_ABORTED);
    return true;
}

void TnvDownLoadThreader::RequestData(TnvConnectAction& connect, bool first) {
    TnvInternetConnection* connection = GetConnection();
    TnvHttpOpenRequestAction* request = connection->FindAction<TnvHttpOpenRequestAction>();
    if (!request) {
        auto fresh = std::make_unique<TnvHttpOpenRequestAction>(connection, RootHandle(), connect.Handle(), "GET",
                                                                RequestObject(), "", "", std::vector<std::string>{},
                                                                GetRequestFlags());
        fresh->Fire(GetTimeOut(TimeOut()));
        request = fresh.release();
    }
    ActionRelease releaseRequest(request, [this](TnvInternetAction* action) { ReleaseAction(action); });
    if (Terminated()) return;
    AddRequestHeaders(*request);
    // Comes after the extra headers, so a Range or If-Range among them is replaced by the one for
    // this part.
    AddRangeHeader(*request);
    SendHttpRequest(*request);
    if (Terminated()) return;
    // Only the first answer may fill in the information: a later one covers just the rest of the
    // range, and its length would be taken for the size of the resource.
    if (first && DoNotGetResourceInfo()) {
        ReadHttpResourceInfo(*request);
        if (OnGetResourceInfo) {
            TnvResourceInfo* info = ResourceInfo();
            Synchronize([&] { OnGetResourceInfo(*this, info); });
        }
    }
    // Must come before the reading, so that nothing of a wrong answer reaches the stream.
    CheckDataAnswer(*request);
    ReadData(request->Handle());
}

void TnvDownLoadThreader::ProcessHttp(TnvConnectAction& connect) {
    RemoveContentHeaders();
    TnvCustomThreader::ProcessHttp(connect);
    if (resourceInfoOnly_ || DataLength() == 0 || Terminated()) return;
    // A part is done only when it holds every byte of its range. A server may answer with less
    // than was asked (a shorter range): the rest is asked for again while each answer brings
    // something.
    for (bool first = true;; first = false) {
        const std::int64_t before = bytesDownloaded_;
        // For a range of 1000 bytes answered with 600, the second round asks for the other 400. An
        // answer that brings nothing makes RangeWantsMore throw, which keeps the loop from asking
        // for ever.
        RequestData(connect, first);
        if (!RangeWantsMore(bytesDownloaded_ > before)) return;
    }
}

void TnvDownLoadThreader::Process() {
    // A download must transfer something: a scheme without a transfer is refused, never "done".
    const int scheme = UrlParser().Scheme();
    if (scheme != INTERNET_SCHEME_HTTP && scheme != INTERNET_SCHEME_HTTPS && scheme != INTERNET_SCHEME_FTP) {
        const std::string& url = UrlParser().URL();
        // Takes the text before the colon, at most 32 characters; the limit also covers a URL
        // without a colon, where find returns a huge value.
        const std::string name = url.substr(0, std::min(url.find(':'), std::size_t{32}));
        throw EnvInternetError(Format("Cannot download a \"%s\" URL: only http, https and ftp are supported",
                                      name.c_str()),
                               ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    TnvCustomThreader::Process();
}

void TnvDownLoadThreader::ProcessFtp(TnvConnectAction& connect) {
    TnvCustomThreader::ProcessFtp(connect);
    if (resourceInfoOnly_ || DataLength() == 0 || Terminated()) return;
    TnvInternetConnection* connection = GetConnection();
    // With KeepConnection this finds the file that the query for the size left open; otherwise one
    // is opened for the data.
    TnvFtpOpenFileAction* file = connection->FindAction<TnvFtpOpenFileAction>();
    if (!file) {
        auto fresh = std::make_unique<TnvFtpOpenFileAction>(connection, RootHandle(), connect.Handle(),
                                                            UrlParser().UrlPath(), GENERIC_READ, FTP_TRANSFER_TYPE_BINARY);
        fresh->Fire(GetTimeOut(TimeOut()));
        file = fresh.release();
    }
    ActionRelease releaseFile(file, [this](TnvInternetAction* action) { ReleaseAction(action); });
    if (Terminated()) return;
    // A file is always read from its first byte, so an attempt after a failure starts over.
    ReadFromPartStart();
    ReadData(file->Handle());
    // This file offers no way to ask for the missing rest, so a short part is thrown and the next
    // attempt reads it from the start.
    RangeWantsMore(false);
}

// Reads in batches until the range is full, the server has no more data or the thread is stopped.
// It does not judge whether the data is complete: the callers do that through RangeWantsMore. The
// lock may be null, and the steps then run unguarded.
void TnvDownLoadThreader::ReadData(HINTERNET dataHandle) {
    TStream* stream = DataStream();
    TCriticalSection* lock = DataLock();
    // Each positioning of the shared stream and the write after it are one step for the other
    // threads of the item.
    const auto locked = [lock](auto&& step) {
        std::unique_lock<TCriticalSection> guard;
        if (lock) guard = std::unique_lock<TCriticalSection>(*lock);
        step();
    };
    if (DataLength() == -1) {
        // An open range is read again from its first byte: the count starts afresh with it.
        ReadFromPartStart();
        // With an open length the position is set only here and later writes follow one another,
        // so no other thread may move this stream meanwhile.
        if (stream) locked([&] { stream->SetPosition(0); });
    }
    const int batchSize = BatchSize();
    // The extra byte holds the zero after a full batch: with 8192 bytes read, it goes to index
    // 8192.
    std::vector<char> buffer(static_cast<std::size_t>(batchSize) + 1);
    TnvInternetReadFileAction read(GetConnection(), RootHandle(), dataHandle, buffer.data());
    // The time-out is a time without progress: a read hands over what has come halfway through
    // it instead of waiting for a whole batch from a slow server.
    const int timeOut = GetTimeOut(TimeOut());
    read.SetPatience(timeOut / 2);
    // What the progress event reports, captured whole so that the call to the creating thread
    // needs no allocation per batch.
    struct Batch {
        TnvResourceInfo* info;
        std::int64_t position;
        // Points into the read buffer, which the next read overwrites, so a handler has to copy
        // what it wants to keep.
        const char* data;
        int size;
    } batch{};
    const std::function<void()> report = [this, &batch] {
        OnDataItemProceed(*this, batch.info, batch.position, batch.data, batch.size);
    };
    // Writes first, counts second and reports last. If the write throws, Position has not moved,
    // and an attempt that continues the range asks for the same bytes again.
    const auto store = [&](std::uint32_t got) {
        // Handlers may treat a batch as text: the byte after it is always a zero.
        buffer[got] = '\0';
        // A stream that can write at a given offset needs no shared position, so the parts write
        // side by side without the lock.
        if (stream && DataLength() >= 0 && stream->ConcurrentWriteAt()) {
            stream->WriteAt(Position(), buffer.data(), got);
        } else if (stream) {
            locked([&] {
                if (DataLength() >= 0) stream->SetPosition(Position());
                stream->WriteBuffer(buffer.data(), got);
            });
        }
        bytesDownloaded_ += got;
        SetPosition(Position() + got);
        if (OnDataItemProceed) {
            // The position reported is the one after the batch: 500 bytes written at 1000 are
            // reported with 1500.
            batch = {ResourceInfo(), Position(), buffer.data(), static_cast<int>(got)};
            Synchronize(report);
        }
    };
    do {
        std::int64_t toRead = batchSize;
        // Keeps the last read inside the range: 20000 bytes in full batches of 8192 are read as
        // 8192, 8192 and 3616.
        if (DataLength() >= 0) toRead = std::min<std::int64_t>(toRead, DataLength() - bytesDownloaded_);
        if (toRead <= 0) break;  // the range is complete: whatever else the server sends is not ours
        read.SetBytesToRead(static_cast<std::uint32_t>(toRead));
        try {
            read.Fire(timeOut);
        } catch (const EnvInternetError&) {
            // What came before the failure is kept: the next attempt asks only for the rest.
            if (read.BytesRead() > 0 && !Terminated()) store(read.BytesRead());
            throw;
        }
        const std::uint32_t got = read.BytesRead();
        // A successful read of nothing is the end of the data.
        if (got == 0) break;
        store(got);
    } while (!Terminated());
}

}  // namespace nv
