#include "norvane/transfer/nvInternetTransfer.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "norvane/platform/Format.h"
#include "norvane/transfer/nvTransferDefaults.h"
#include "norvane/transfer/nvWinInetErrors.h"
#include "norvane/transfer/nvWinInet.h"

namespace nv {

namespace {

// libcurl's write size: with 64 KiB pieces the buffers of five transfers at once (libcurl's, and
// ours of one and a half pieces) stay under 1 MiB.
constexpr long kReadPiece = 64 * 1024;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <class Handle>
CURL* Easy(const Handle& handle) { return static_cast<CURL*>(handle.get()); }
template <class Handle>
CURLM* Multi(const Handle& handle) { return static_cast<CURLM*>(handle.get()); }

// The multi handles of ended transfers, for the next ones: a new one costs a socket pair and its
// settings, which a small file notices. Never freed: transfers of any thread use it up to the end.
class IdleMultiHandles {
public:
    static IdleMultiHandles& Process() {
        static auto* handles = new IdleMultiHandles;
        return *handles;
    }
    CURLM* Take() {
        {
            std::lock_guard guard(lock_);
            if (!idle_.empty()) {
                CURLM* multi = idle_.back();
                idle_.pop_back();
                return multi;
            }
        }
        return curl_multi_init();
    }
    void Give(CURLM* multi) {
        {
            std::lock_guard guard(lock_);
            if (idle_.size() < kMostIdle) {
                idle_.push_back(multi);
                return;
            }
        }
        curl_multi_cleanup(multi);
    }

private:
    static constexpr std::size_t kMostIdle = 16;
    std::mutex lock_;
    std::vector<CURLM*> idle_;
};

int SslIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The trusted certificates of the system (or of SSL_CERT_FILE and SSL_CERT_DIR), read once for
// every connection of the process: the usual bundle of some 150 certificates took about 20 ms and
// a megabyte each time a connection read it for itself. A new reference, or null.
X509_STORE* TrustedCertificates() {
    static X509_STORE* const store = [] {
        X509_STORE* read = X509_STORE_new();
        if (read && X509_STORE_set_default_paths(read) != 1) {
            X509_STORE_free(read);
            read = nullptr;
        }
        return read;
    }();
    if (store) X509_STORE_up_ref(store);
    return store;
}

// Whether the Content-Length lines of an answer give one length: each value a plain decimal
// number, repeated ones (in lines of their own or as a list) all equal. libcurl would take the
// leading digits of "12abc", or the last of two lengths, for the length of the body.
bool HasSoundContentLength(const std::vector<std::string>& lines) {
    std::optional<std::int64_t> length;
    for (const std::string& line : lines) {
        if (line.size() < 15 || strncasecmp(line.c_str(), "content-length:", 15) != 0) continue;
        std::size_t at = 15;
        for (;;) {
            const std::size_t end = std::min(line.find(',', at), line.size());
            const std::size_t first = line.find_first_not_of(" \t", at);
            const std::size_t last = line.find_last_not_of(" \t", end - 1);
            if (first >= end || last < first || last == std::string::npos) return false;
            const char* digits = line.data() + first;
            const char* digitsEnd = line.data() + last + 1;
            std::int64_t value = -1;
            // from_chars takes no sign or blank: digits alone, within 64 bits.
            const auto [stop, failure] = std::from_chars(digits, digitsEnd, value);
            if (failure != std::errc() || stop != digitsEnd || *digits < '0' || *digits > '9')
                return false;
            if (length && value != *length) return false;
            length = value;
            if (end == line.size()) break;
            at = end + 1;
        }
    }
    return true;
}

bool IsIpLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

// The C callbacks libcurl and OpenSSL call, forwarding to the transfer.
struct TInternetTransfer::Callbacks {
    // The program's trace: a sent block of header lines, or one received line, cut into lines.
    static int Debug(CURL*, curl_infotype type, char* data, size_t size, void*) {
        if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
        const TTraceDirection direction =
            type == CURLINFO_HEADER_OUT ? TTraceDirection::Sent : TTraceDirection::Received;
        const std::string text(data, size);
        for (std::size_t start = 0; start < text.size();) {
            const auto end = std::min(text.find('\n', start), text.size());
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) TransferDefaults().trace(direction, MaskedTraceLine(line));
            start = end + 1;
        }
        return 0;
    }

    static size_t Write(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TInternetTransfer*>(user);
        const std::size_t bytes = size * count;
        if (!self->isHttp_ && self->settings_.headersOnly) {
            // An FTP query without data: libcurl writes what it learnt as header lines here.
            self->NoteFtpFacts(std::string(data, bytes));
            return bytes;
        }
        self->Advance(TransferEvent::HeadersIn);
        std::size_t direct = 0;
        if (self->buffer_.Empty() && self->directRoom_ > 0) {
            // Nothing is held ahead of this piece: what the reader waits for is copied once.
            direct = std::min(bytes, self->directRoom_);
            std::memcpy(self->direct_, data, direct);
            self->direct_ += direct;
            self->directRoom_ -= direct;
            if (direct == bytes) return bytes;
        }
        // A full buffer pauses the connection until the reader has taken from it.
        if (!self->buffer_.Append(data + direct, bytes - direct)) {
            self->flow_ = Flow::Paused;
            return CURL_WRITEFUNC_PAUSE;
        }
        // The reader has what it asked for and the rest of this piece is held: libcurl stops
        // taking from the socket, which keeps what comes next for the reader's next buffer
        // instead of a copy here and another in libcurl.
        if (self->flow_ != Flow::Paused && curl_easy_pause(Easy(self->easy_), CURLPAUSE_RECV) == CURLE_OK)
            self->flow_ = Flow::Paused;
        return bytes;
    }

    static size_t Header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<TInternetTransfer*>(user);
        const std::size_t bytes = size * count;
        std::string line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!self->isHttp_) {
            // FTP: libcurl hands over the server's replies here.
            if (!line.empty()) self->lastReply_ = line;
            self->NoteFtpFacts(line);
            return bytes;
        }
        if (line.rfind("HTTP/", 0) == 0) {
            self->sawBlankLine_ = false;
            const auto blank = line.find(' ');
            self->statusCode_ = blank == std::string::npos ? 0 : std::atoi(line.c_str() + blank + 1);
            self->responseLines_.clear();
            self->responseLines_.reserve(16);  // room for the usual answer's lines
            self->responseLines_.push_back(std::move(line));
            if (!self->notifiedReceiving_) {
                self->notifiedReceiving_ = true;
                self->Notify(INTERNET_STATUS_REQUEST_SENT, "");
                self->Notify(INTERNET_STATUS_RECEIVING_RESPONSE, "");
            }
        } else if (line.empty()) {
            self->sawBlankLine_ = true;
            if (self->phase_ == TransferPhase::Tunnelling) {
                // The proxy's answer to CONNECT: a 2xx opens the tunnel, the origin answers next.
                if (self->statusCode_ / 100 == 2) self->Advance(TransferEvent::TunnelOpened);
            } else if (self->HeaderBlockIsFinal()) {
                self->Advance(TransferEvent::HeadersIn);
            }
        } else if (!self->responseLines_.empty()) {
            self->responseLines_.push_back(std::move(line));
        }
        return bytes;
    }

    static int OpenSocketNotice(void* user, curlsocktype, struct curl_sockaddr* address) {
        auto* self = static_cast<TInternetTransfer*>(user);
        char text[INET6_ADDRSTRLEN] = {};
        if (address->family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
        else if (address->family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
        self->Notify(INTERNET_STATUS_NAME_RESOLVED, text);
        self->Notify(INTERNET_STATUS_CONNECTING_TO_SERVER, text);
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        return fd < 0 ? CURL_SOCKET_BAD : fd;
    }

    static int Prerequest(void* user, char* connIp, char*, int, int) {
        auto* self = static_cast<TInternetTransfer*>(user);
        self->requestSent_ = true;
        self->Notify(INTERNET_STATUS_CONNECTED_TO_SERVER, connIp ? connIp : "");
        self->Notify(INTERNET_STATUS_SENDING_REQUEST, "");
        return CURL_PREREQFUNC_OK;
    }

    // Called for each new TLS connection: our verification replaces libcurl's, so that each
    // problem can be told apart and accepted on its own.
    static CURLcode SslContext(CURL*, void* context, void* user) {
        auto* self = static_cast<TInternetTransfer*>(user);
        SSL_CTX* ctx = static_cast<SSL_CTX*>(context);
        SSL_CTX_set_ex_data(ctx, SslIndex(), self);
        if (X509_STORE* trusted = TrustedCertificates()) {
            // The checks libcurl asked of the connection's own store go with the connection.
            const unsigned long flags =
                X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(SSL_CTX_get_cert_store(ctx)));
            X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), flags);
            SSL_CTX_set1_cert_store(ctx, trusted);
            X509_STORE_free(trusted);
        } else {
            SSL_CTX_set_default_verify_paths(ctx);
        }
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &Verify);
        if (self->settings_.clientCertificate && self->settings_.clientKey) {
            if (SSL_CTX_use_certificate(ctx, self->settings_.clientCertificate) != 1 ||
                SSL_CTX_use_PrivateKey(ctx, self->settings_.clientKey) != 1)
                return CURLE_SSL_CERTPROBLEM;
        } else {
            SSL_CTX_set_client_cert_cb(ctx, &ClientCertificateWanted);
        }
        return CURLE_OK;
    }

    static int ClientCertificateWanted(SSL* ssl, X509**, EVP_PKEY**) {
        auto* self = static_cast<TInternetTransfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SslIndex()));
        if (self) self->clientCertificateRequested_ = true;
        return 0;  // no certificate to offer
    }

    static int Verify(int preverified, X509_STORE_CTX* store) {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* self = ssl ? static_cast<TInternetTransfer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SslIndex())) : nullptr;
        if (!self) return 0;
        const std::uint32_t flags = self->settings_.securityFlags;
        if (!preverified) {
            int code = ERROR_INTERNET_SEC_CERT_ERRORS;
            std::uint32_t ignoredBy = 0;
            switch (X509_STORE_CTX_get_error(store)) {
                case X509_V_ERR_CERT_HAS_EXPIRED:
                case X509_V_ERR_CERT_NOT_YET_VALID:
                    code = ERROR_INTERNET_SEC_CERT_DATE_INVALID;
                    ignoredBy = SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
                    break;
                case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
                case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
                case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
                case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
                case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
                case X509_V_ERR_CERT_UNTRUSTED:
                    code = ERROR_INTERNET_INVALID_CA;
                    ignoredBy = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
                    break;
                case X509_V_ERR_INVALID_PURPOSE:
                    code = ERROR_INTERNET_SEC_INVALID_CERT;
                    ignoredBy = SECURITY_FLAG_IGNORE_WRONG_USAGE;
                    break;
                case X509_V_ERR_CERT_REVOKED:
                case X509_V_ERR_UNABLE_TO_GET_CRL:
                    code = ERROR_INTERNET_SEC_CERT_REVOKED;
                    ignoredBy = SECURITY_FLAG_IGNORE_REVOCATION;
                    break;
                default:
                    break;
            }
            if (!(flags & ignoredBy)) {
                if (self->certificateError_ == 0) self->certificateError_ = code;
                return 0;
            }
        }
        if (X509_STORE_CTX_get_error_depth(store) == 0 && !(flags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID)) {
            X509* certificate = X509_STORE_CTX_get_current_cert(store);
            char* hostText = nullptr;
            curl_easy_getinfo(Easy(self->easy_), CURLINFO_EFFECTIVE_URL, &hostText);
            CURLU* url = curl_url();
            char* host = nullptr;
            bool matches = false;
            if (hostText && curl_url_set(url, CURLUPART_URL, hostText, 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
                std::string name = host;
                if (name.size() > 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
                matches = IsIpLiteral(name) ? X509_check_ip_asc(certificate, name.c_str(), 0) == 1
                                            : X509_check_host(certificate, name.c_str(), name.size(), 0, nullptr) == 1;
            }
            curl_free(host);
            curl_url_cleanup(url);
            if (!matches) {
                if (self->certificateError_ == 0) self->certificateError_ = ERROR_INTERNET_SEC_CERT_CN_INVALID;
                return 0;
            }
        }
        return 1;
    }
};

struct TConnectionCache::Locks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Locks*>(user)->mutexes[static_cast<std::size_t>(data)].lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Locks*>(user)->mutexes[static_cast<std::size_t>(data)].unlock();
    }
};

TConnectionCache::TConnectionCache() : locks_(std::make_unique<Locks>()) {
    GlobalInit();
    CURLSH* share = curl_share_init();
    if (!share) return;  // transfers then keep no connections
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Locks::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Locks::Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, locks_.get());
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    share_ = share;
}

TConnectionCache::~TConnectionCache() {
    if (share_) curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void TInternetTransfer::EasyCleanup::operator()(void* easy) const { curl_easy_cleanup(static_cast<CURL*>(easy)); }
void TInternetTransfer::MultiCleanup::operator()(void* multi) const { curl_multi_cleanup(static_cast<CURLM*>(multi)); }
void TInternetTransfer::HeaderListCleanup::operator()(void* list) const {
    curl_slist_free_all(static_cast<curl_slist*>(list));
}

TInternetTransfer::TInternetTransfer(TInternetTransferSettings settings) : settings_(std::move(settings)) {
    GlobalInit();
    isHttp_ = settings_.url.rfind("ftp:", 0) != 0;
    // Made here, before any other thread can call Abort, which wakes the multi handle.
    multi_.reset(IdleMultiHandles::Process().Take());
    easy_.reset(curl_easy_init());
}

TInternetTransfer::~TInternetTransfer() {
    // The members free the handles and lists; the easy handle leaves the multi one first.
    if (multi_ && easy_) curl_multi_remove_handle(Multi(multi_), Easy(easy_));
    // A multi handle keeps the connections of its transfers unless they go to a shared cache:
    // only then is it clean for another transfer.
    if (multi_ && settings_.connections && settings_.connections->Handle())
        IdleMultiHandles::Process().Give(static_cast<CURLM*>(multi_.release()));
}

void TInternetTransfer::NoteFtpFacts(const std::string& text) {
    const auto found = text.find("Content-Length:");
    if (found != std::string::npos) ftpLength_ = std::strtoll(text.c_str() + found + 15, nullptr, 10);
}

void TInternetTransfer::Notify(std::uint32_t status, const std::string& text) {
    if (settings_.onStatus)
        settings_.onStatus(status, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

bool TInternetTransfer::Configure(int& error) {
    if (!easy_ || !multi_) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    CURL* easy = Easy(easy_);
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, settings_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, kReadPiece);
    set(CURLOPT_WRITEFUNCTION, &Callbacks::Write);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_HEADERFUNCTION, &Callbacks::Header);
    set(CURLOPT_HEADERDATA, this);
    set(CURLOPT_OPENSOCKETFUNCTION, &Callbacks::OpenSocketNotice);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    if (!settings_.agent.empty()) set(CURLOPT_USERAGENT, settings_.agent.c_str());
    if (settings_.connections && settings_.connections->Handle())
        set(CURLOPT_SHARE, static_cast<CURLSH*>(settings_.connections->Handle()));
    if (settings_.headersOnly) set(CURLOPT_NOBODY, 1L);
    const TTransferDefaults& defaults = TransferDefaults();
    if (defaults.trace) {
        set(CURLOPT_DEBUGFUNCTION, &Callbacks::Debug);
        set(CURLOPT_VERBOSE, 1L);
    }
    if (defaults.netrc) set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));

    if (!settings_.systemProxy) set(CURLOPT_PROXY, settings_.useProxy ? settings_.proxy.c_str() : "");
    if (!settings_.proxyUserName.empty() || !settings_.proxyPassword.empty()) {
        set(CURLOPT_PROXYUSERNAME, settings_.proxyUserName.c_str());
        set(CURLOPT_PROXYPASSWORD, settings_.proxyPassword.c_str());
        set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (!settings_.userName.empty() || !settings_.password.empty()) {
        set(CURLOPT_USERNAME, settings_.userName.c_str());
        set(CURLOPT_PASSWORD, settings_.password.c_str());
        if (isHttp_) set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }

    if (isHttp_) {
        set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_MAXREDIRS, 10L);
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_PREREQFUNCTION, &Callbacks::Prerequest);
        set(CURLOPT_PREREQDATA, this);
        if (settings_.verb != "GET" && !settings_.headersOnly) set(CURLOPT_CUSTOMREQUEST, settings_.verb.c_str());
        if (!settings_.body.empty()) {
            set(CURLOPT_POSTFIELDS, settings_.body.data());
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(settings_.body.size()));
        }
        curl_slist* list = nullptr;
        for (const auto& header : settings_.headers) list = curl_slist_append(list, header.c_str());
        // No "Expect: 100-continue" round trip before a body.
        list = curl_slist_append(list, "Expect:");
        headerList_.reset(list);
        set(CURLOPT_HTTPHEADER, list);
        // Kept apart: the proxy's lines go to the proxy only (its CONNECT included), the others
        // never to a CONNECT.
        curl_slist* proxyList = nullptr;
        for (const auto& header : settings_.proxyHeaders) proxyList = curl_slist_append(proxyList, header.c_str());
        proxyHeaderList_.reset(proxyList);
        set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
        set(CURLOPT_PROXYHEADER, proxyList);
        if (settings_.url.rfind("https:", 0) == 0 && (settings_.useProxy || settings_.systemProxy))
            Advance(TransferEvent::StartedThroughTunnel);
    } else {
        if (!settings_.ftpPassive) set(CURLOPT_FTPPORT, "-");  // active: listen on our own address
        if (settings_.ftpAscii) set(CURLOPT_TRANSFERTEXT, 1L);
        set(CURLOPT_FILETIME, 1L);
    }

    // Certificate checks are ours (see Callbacks::Verify): libcurl's own would stop at the first
    // problem without saying which one, and could not accept one kind alone. Nor does it read the
    // trusted certificates: the connection is given the ones read once (TrustedCertificates).
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (ok && curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &Callbacks::SslContext) != CURLE_OK) {
        error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;  // no way to verify: never connect unverified
        return false;
    }
    set(CURLOPT_SSL_CTX_DATA, this);
    if (!ok || curl_multi_add_handle(Multi(multi_), easy) != CURLM_OK) {
        error = ERROR_INTERNET_INTERNAL_ERROR;
        return false;
    }
    return true;
}

void TInternetTransfer::Perform() {
    int running = 0;
    curl_multi_perform(Multi(multi_), &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(Multi(multi_), &left)) {
        if (message->msg == CURLMSG_DONE) {
            Advance(TransferEvent::TransferEnded);
            result_ = message->data.result;
        }
    }
}

void TInternetTransfer::WaitForNetwork(int waitMs) {
    // Right after a resume libcurl may hold data it has not asked the socket for again: run it
    // once more before waiting.
    if (flow_ == Flow::Resumed) {
        flow_ = Flow::Flowing;
        return;
    }
    if (!HasEnded(phase_) && !aborted_) curl_multi_poll(Multi(multi_), nullptr, 0, waitMs, nullptr);
}

bool TInternetTransfer::HeaderBlockIsFinal() const {
    const int code = statusCode_;
    if (code < 200) return false;
    // Responses that libcurl answers itself: it follows redirects and answers challenges for
    // which it was given credentials. Their headers are known final only once data or the end
    // arrives.
    if (code / 100 == 3) {
        for (const auto& line : responseLines_)
            if (line.size() > 9 && strncasecmp(line.c_str(), "location:", 9) == 0) return false;
    }
    if (code == 401 && (!settings_.userName.empty() || !settings_.password.empty())) return false;
    if (code == 407 && (!settings_.proxyUserName.empty() || !settings_.proxyPassword.empty())) return false;
    return true;
}

int TInternetTransfer::MapResult() const {
    if (aborted_) return ERROR_INTERNET_OPERATION_CANCELLED;
    switch (static_cast<CURLcode>(result_)) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Our URLs name only schemes we speak: this comes from a redirection elsewhere or a
            // server's unreadable answer.
            if (isHttp_ && statusCode_ / 100 == 3) return ERROR_INTERNET_REDIRECT_SCHEME_CHANGE;
            return requestSent_ || !isHttp_ ? ERROR_HTTP_INVALID_SERVER_RESPONSE : ERROR_INTERNET_UNRECOGNIZED_SCHEME;
        case CURLE_URL_MALFORMAT:
            return ERROR_INTERNET_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_INTERNET_TIMEOUT;
        case CURLE_OUT_OF_MEMORY:
            // Once the request is out, this is libcurl refusing a giant header, not memory.
            return requestSent_ && phase_ == TransferPhase::EndedEarly ? ERROR_HTTP_HEADER_TOO_LARGE : ERROR_NOT_ENOUGH_MEMORY;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_HTTP_REDIRECT_FAILED;
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_BAD_CONTENT_ENCODING:
            return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_LOGIN_DENIED:
            return ERROR_INTERNET_LOGIN_FAILURE;
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_WEIRD_PASV_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_FTP_ACCEPT_TIMEOUT:
        case CURLE_QUOTE_ERROR:
            return ERROR_INTERNET_EXTENDED_ERROR;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return CertificateErrorOr(ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            // TLS 1.3 servers refuse a missing client certificate after the handshake.
            return CertificateErrorOr(ERROR_INTERNET_CONNECTION_RESET);
        case CURLE_PARTIAL_FILE:
            return ERROR_INTERNET_CONNECTION_ABORTED;
        default:
            return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

int TInternetTransfer::CertificateErrorOr(int otherwise) const {
    if (certificateError_ != 0) return certificateError_;
    if (clientCertificateRequested_ && !settings_.clientCertificate) return ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED;
    return otherwise;
}

bool TInternetTransfer::Failed(int& error) {
    error = MapResult();
    if (error == ERROR_INTERNET_EXTENDED_ERROR && lastReply_.empty())
        lastReply_ = curl_easy_strerror(static_cast<CURLcode>(result_));
    return false;
}

bool TInternetTransfer::Start(int& error, int timeoutMs) {
    if (phase_ != TransferPhase::Idle) {
        error = ERROR_INTERNET_INCORRECT_HANDLE_STATE;
        return false;
    }
    // Configure turns this into a tunnel's start where a proxy must open one first.
    const bool configured = Configure(error);
    Advance(TransferEvent::Started);
    if (!configured) return false;
    if (isHttp_) {
        Notify(INTERNET_STATUS_RESOLVING_NAME, settings_.url);
    }
    // A wait comes only when libcurl had nothing more: once the headers are in, the transfer
    // may be paused with its buffer full, and nothing would end the wait but its time-out.
    const auto awaitingAnswer = [this] {
        return phase_ == TransferPhase::Tunnelling || phase_ == TransferPhase::AwaitingHeaders;
    };
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (awaitingAnswer() && !aborted_) {
        Perform();
        if (!awaitingAnswer()) break;
        long long wait = kPollMilliseconds;
        if (timeoutMs >= 0) {
            const long long left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                error = ERROR_INTERNET_TIMEOUT;
                return false;
            }
            wait = std::min(wait, left);
        }
        WaitForNetwork(static_cast<int>(wait));
    }
    if (aborted_) return Failed(error);
    const bool endedEarly = phase_ == TransferPhase::EndedEarly;
    // An answer whose headers are in is an answer, even when the connection broke right after
    // (the reads report that) or a proxy refused the tunnel with a complete error response.
    const bool answered = !endedEarly || (isHttp_ && sawBlankLine_ && statusCode_ >= 400);
    if (HasEnded(phase_) && result_ != CURLE_OK && !answered) return Failed(error);
    // A connection closed inside the headers gave no answer, even where libcurl took what came
    // (a status line alone) for a complete one: the nothing that followed would pass for the body.
    if (endedEarly && isHttp_ && !sawBlankLine_) {
        error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        return false;
    }
    // Without one sound length the end of the body is unknown: the answer is refused.
    if (isHttp_ && !HasSoundContentLength(responseLines_)) {
        error = ERROR_HTTP_INVALID_SERVER_RESPONSE;
        return false;
    }
    Advance(TransferEvent::AnswerTaken);
    if (isHttp_) Notify(INTERNET_STATUS_RESPONSE_RECEIVED, "");
    error = 0;
    return true;
}

bool TInternetTransfer::Read(void* buffer, std::size_t count, std::size_t& read, int& error, int patienceMs,
                             int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto after = [start](int ms) {
        return ms < 0 ? Clock::time_point::max() : start + std::chrono::milliseconds(ms);
    };
    const Clock::time_point patientUntil = after(patienceMs);
    const Clock::time_point deadline = after(timeoutMs);
    const auto msUntil = [](Clock::time_point until) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    };
    read = 0;
    error = 0;
    if (phase_ == TransferPhase::Idle) {
        error = ERROR_INTERNET_INCORRECT_HANDLE_STATE;
        return false;
    }
    char* out = static_cast<char*>(buffer);
    // Runs a libcurl step with the reader's free room as the place its body bytes go first.
    const auto intoReader = [&](auto step) {
        direct_ = out + read;
        directRoom_ = count - read;
        step();
        read = static_cast<std::size_t>(direct_ - out);
        direct_ = nullptr;
        directRoom_ = 0;
    };
    while (read < count) {
        // Bytes already taken are handed over; the abort is reported by the next call.
        if (aborted_) {
            if (read > 0) break;
            return Failed(error);
        }
        if (!buffer_.Empty()) {
            read += buffer_.Read(out + read, count - read);
            continue;
        }
        if (flow_ == Flow::Paused) {
            // What libcurl held back while paused goes straight to the reader as well.
            flow_ = Flow::Resumed;
            intoReader([this] { curl_easy_pause(Easy(easy_), CURLPAUSE_CONT); });
            continue;
        }
        if (HasEnded(phase_)) {
            // The data read so far goes out first; a failure is reported by the next call.
            if (result_ != CURLE_OK && read == 0 && !(isHttp_ && statusCode_ >= 400 && sawBlankLine_))
                return Failed(error);
            break;
        }
        long long wait = kPollMilliseconds;
        if (read > 0 && patienceMs >= 0) {
            const long long left = msUntil(patientUntil);
            if (left <= 0) break;
            wait = std::min(wait, left);
        } else if (read == 0 && timeoutMs >= 0) {
            const long long left = msUntil(deadline);
            if (left <= 0) {
                error = ERROR_INTERNET_TIMEOUT;
                return false;
            }
            wait = std::min(wait, left);
        }
        intoReader([this] { Perform(); });
        if (read == count) break;
        // Data to hand over, or a paused transfer to resume, comes before any wait.
        if (buffer_.Empty() && flow_ != Flow::Paused) WaitForNetwork(static_cast<int>(wait));
    }
    KeepToTheRate(read);
    return true;
}

void TInternetTransfer::KeepToTheRate(std::size_t received) {
    TRateLimit* limit = SharedReceiveLimit();
    if (!limit || received == 0) return;
    // Meanwhile the body buffer fills and libcurl pauses: the server sends no faster than we take.
    const auto until =
        std::chrono::steady_clock::now() + limit->Take(received, std::chrono::steady_clock::now());
    while (!aborted_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            until - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
}

void TInternetTransfer::Abort() {
    aborted_ = true;
    if (multi_) curl_multi_wakeup(Multi(multi_));
}

std::int64_t TInternetTransfer::ContentLength() const {
    if (!isHttp_ && ftpLength_ >= 0) return ftpLength_;
    curl_off_t length = -1;
    if (!easy_ || curl_easy_getinfo(Easy(easy_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return length;
}

std::int64_t TInternetTransfer::FileTime() const {
    curl_off_t time = -1;
    if (!easy_ || curl_easy_getinfo(Easy(easy_), CURLINFO_FILETIME_T, &time) != CURLE_OK) return -1;
    return time;
}

}  // namespace nv
