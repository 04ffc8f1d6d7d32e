#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norvane/transfer/nvBodyBuffer.h"
#include "norvane/transfer/nvTransferPhase.h"
#include "norvane/platform/nvExport.h"

struct x509_st;
struct evp_pkey_st;

namespace nv {

// Connections that transfers leave open for the next one to the same server (HTTP keep-alive, a
// reused TLS session and FTP login). Used by several threads at once; every transfer made with it
// keeps it alive.
class NV_EXPORT TConnectionCache {
public:
    TConnectionCache();
    ~TConnectionCache();
    TConnectionCache(const TConnectionCache&) = delete;
    TConnectionCache& operator=(const TConnectionCache&) = delete;

    void* Handle() const { return share_; }  // CURLSH*

private:
    struct Locks;
    void* share_ = nullptr;
    std::unique_ptr<Locks> locks_;
};

// What one transfer needs to know. Everything is copied at construction.
struct NV_EXPORT TInternetTransferSettings {
    std::string url;            // absolute http, https or ftp URL, already validated
    std::string verb = "GET";   // HTTP only
    std::vector<std::string> headers;  // complete "Name: value" lines, HTTP only
    std::vector<std::string> proxyHeaders;  // lines for a proxy only, never for the origin server
    std::string body;
    bool useProxy = false;      // false: no proxy at all; true: `proxy` ("host:port" or URL)
    bool systemProxy = false;   // true: the environment's proxy settings
    std::string proxy;
    std::string userName, password;            // server credentials, answered on a challenge
    std::string proxyUserName, proxyPassword;  // proxy credentials, answered on a challenge
    std::uint32_t securityFlags = 0;           // SECURITY_FLAG_IGNORE_* of nvWinInet.h
    x509_st* clientCertificate = nullptr;      // not owned; must outlive the transfer
    evp_pkey_st* clientKey = nullptr;
    bool ftpPassive = false;
    bool ftpAscii = false;
    bool headersOnly = false;  // no body: HTTP HEAD-like or FTP size and date query
    std::shared_ptr<TConnectionCache> connections;  // none: the transfer's connection ends with it
    std::string agent;
    // Status notifications (status number, information, length) on the transfer's thread.
    std::function<void(std::uint32_t, const void*, std::uint32_t)> onStatus;
};

// One transfer over libcurl, driven by the thread that calls it (one thread at a time). Start
// returns once the final response's headers are in (HTTP) or the data begins (FTP); Read then takes
// the body from a bounded buffer, pausing the connection while the buffer is full, so memory stays
// constant whatever the size. Abort, from any thread, makes a blocked Start or Read return at once
// with ERROR_INTERNET_OPERATION_CANCELLED.
class NV_EXPORT TInternetTransfer {
public:
    explicit TInternetTransfer(TInternetTransferSettings settings);
    ~TInternetTransfer();
    TInternetTransfer(const TInternetTransfer&) = delete;
    TInternetTransfer& operator=(const TInternetTransfer&) = delete;

    // On failure they return false with an internet error code in `error`; for an FTP failure
    // the server's reply is in LastServerReply(). With timeoutMs >= 0, Start fails with
    // ERROR_INTERNET_TIMEOUT once that long has passed without the answer.
    bool Start(int& error, int timeoutMs = -1);
    // Waits for `count` bytes or the end; with patienceMs >= 0, returns what it holds once that
    // long has passed with at least one byte read; with timeoutMs >= 0, fails with
    // ERROR_INTERNET_TIMEOUT once that long has passed with none.
    bool Read(void* buffer, std::size_t count, std::size_t& read, int& error, int patienceMs = -1,
              int timeoutMs = -1);
    void Abort();

    // The final response: its status line first, then its header lines, without line ends.
    const std::vector<std::string>& ResponseLines() const { return responseLines_; }
    int StatusCode() const { return statusCode_; }
    // -1 when unknown.
    std::int64_t ContentLength() const;
    // Seconds since 1970 (UTC) of the remote file's time, or -1 (FTP).
    std::int64_t FileTime() const;
    const std::string& LastServerReply() const { return lastReply_; }

    // The body bytes that Read hands over without waiting for the network.
    std::size_t BytesInHand() const { return buffer_.Held(); }
    // The most body bytes ever held in the buffer (for tests of the bound).
    std::size_t BufferHighWater() const { return buffer_.HighWater(); }
    static constexpr std::size_t kBufferCapacity = 96 * 1024;
    static constexpr int kPollMilliseconds = 1000;

private:
    struct Callbacks;
    friend struct Callbacks;

    // libcurl's handles, freed by libcurl's own cleanup calls.
    struct EasyCleanup {
        void operator()(void* easy) const;
    };
    struct MultiCleanup {
        void operator()(void* multi) const;
    };
    struct HeaderListCleanup {
        void operator()(void* list) const;
    };
    using EasyHandle = std::unique_ptr<void, EasyCleanup>;            // CURL*
    using MultiHandle = std::unique_ptr<void, MultiCleanup>;          // CURLM*
    using HeaderList = std::unique_ptr<void, HeaderListCleanup>;      // curl_slist*

    // Whether libcurl's writes flow: paused once the body buffer holds what the reader did not
    // take (or is full), and resumed by the reader, after which libcurl may hold data it has not
    // asked the socket for.
    enum class Flow { Flowing, Paused, Resumed };

    bool Configure(int& error);
    // Lets libcurl do what it can now, and notes the transfer's end.
    void Perform();
    // Waits up to waitMs for the network (or an abort).
    void WaitForNetwork(int waitMs);
    bool Failed(int& error);
    int MapResult() const;
    // The certificate problem the TLS checks found, or a client certificate the server wanted
    // and was not given; `otherwise` when neither.
    int CertificateErrorOr(int otherwise) const;
    bool HeaderBlockIsFinal() const;
    // Waits as the program's shared receive rate asks after `received` body bytes (until an abort).
    void KeepToTheRate(std::size_t received);
    void Notify(std::uint32_t status, const std::string& text);
    void NoteFtpFacts(const std::string& text);
    void Advance(TransferEvent event) { phase_ = NextTransferPhase(phase_, event); }

    TInternetTransferSettings settings_;
    // The multi handle outlives the easy one it drives.
    MultiHandle multi_;
    EasyHandle easy_;
    HeaderList headerList_;
    HeaderList proxyHeaderList_;
    std::atomic<bool> aborted_{false};
    TransferPhase phase_ = TransferPhase::Idle;
    int result_ = 0;  // CURLcode, once the transfer has ended
    bool isHttp_ = true;
    bool sawBlankLine_ = false;       // the current header block has ended
    bool notifiedReceiving_ = false;  // the status callback heard of the first response
    bool requestSent_ = false;        // a request went out on a connection
    int statusCode_ = 0;
    std::vector<std::string> responseLines_;
    std::string lastReply_;
    std::int64_t ftpLength_ = -1;

    TBodyBuffer buffer_{kBufferCapacity};
    // The reader's own buffer while it waits on an empty one: body bytes go straight there.
    char* direct_ = nullptr;
    std::size_t directRoom_ = 0;
    Flow flow_ = Flow::Flowing;

    // TLS outcome, filled by the verification callbacks.
    int certificateError_ = 0;
    bool clientCertificateRequested_ = false;
};

}  // namespace nv
