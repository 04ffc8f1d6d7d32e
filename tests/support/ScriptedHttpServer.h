#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/TestCertificates.h"

namespace nv::test {

// Header lines in the order they were sent or received.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request as the scripted server received it.
struct RecordedRequest {
    std::string Method;
    std::string Target;  // as on the request line: "/a?b", or "http://host/a?b" sent to a proxy
    std::string Path;    // the script's key: Target without scheme, host and query ("/a");
                         // for CONNECT the whole target ("host:port")
    std::string Version;  // "HTTP/1.1"
    HeaderList Headers;
    std::string Body;  // by Content-Length (chunked request bodies are refused with 501)
    // The one-line subject of the TLS client certificate ("/O=nv tests/CN=nv test client"), or "".
    std::string ClientCertificateSubject;

    // The value of the first header of that name (any case), or "" when there is none.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// The parameters of a Digest challenge (RFC 2617 with MD5).
struct DigestChallenge {
    std::string Realm = "digest realm";
    std::string Nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    std::string Opaque = "5ccc069c403ebaf9f0171e9517f40e41";  // "" to leave it out
    std::string Qop = "auth";                                 // "" for the RFC 2069 form
};

// Credentials an answer waits for: without acceptable ones the server answers 401 with one
// WWW-Authenticate header per challenge (407 with Proxy-Authenticate for a proxy), an empty body,
// and keeps the connection open.
struct AuthRequirement {
    std::optional<std::string> BasicRealm;  // offers Basic with this realm
    std::optional<DigestChallenge> Digest;  // offers Digest (after Basic)
    std::vector<std::string> OtherChallenges;  // sent as given after those, e.g. "Negotiate"
    // Accepted: "Basic " + Base64(User:Password) exactly, or a Digest answer to the challenge
    // above for User / Password (realm, nonce, opaque and uri as sent, response hash right).
    std::string User = "user";
    std::string Password = "secret";
    // When set, it decides instead of the checks above: true lets the request through. It gets
    // the Authorization (or Proxy-Authorization) value ("" when absent) and the request; it runs
    // on the server's connection thread, never two at a time.
    std::function<bool(const std::string& credentials, const RecordedRequest& request)> Accept;
};

// What a body does after FaultAfterBytes of it were sent.
enum class BodyFault {
    None,
    Stall,  // hold the rest until Release(path) or Stop(), then send it (or close, when stopping)
    Drop,   // close the connection
};

// The scripted answer for one path. Requests on it go through, in order:
//   1. the first FailFirst requests get FailStatus (an empty body), or with FailStatus 0 a
//      connection closed without any answer;
//   2. ProxyAuth, then ServerAuth: a 407 / 401 challenge unless the credentials are accepted;
//   3. Status, Headers and Body, with Range honoured (see Ranges), then the BodyFault.
// The server adds Content-Length (unless Headers hold one) and answers HEAD without the body.
struct ScriptedAnswer {
    int Status = 200;
    HeaderList Headers;
    std::string Body;
    // With Status 200: "Accept-Ranges: bytes", and one "bytes=a-b", "bytes=a-" or "bytes=-n"
    // range gives 206 with Content-Range (416 when it starts past the end); a list of ranges
    // gets the whole body. False: Range is ignored.
    bool Ranges = true;

    int FailFirst = 0;
    int FailStatus = 503;

    std::optional<AuthRequirement> ProxyAuth;
    std::optional<AuthRequirement> ServerAuth;

    BodyFault Fault = BodyFault::None;
    std::size_t FaultAfterBytes = 0;  // body bytes sent before the fault (0: right after headers)

    // When not empty, sent (with CR LF) instead of the status line, e.g. "HTTP/1.1 2x0 Broken"; the
    // headers and body follow as usual and the connection is closed after them.
    std::string RawStatusLine;

    // Answers a client must not take at their word.
    // A range answer covers at most this many bytes from where it was asked (0: all it asked for);
    // its Content-Range says so honestly.
    std::size_t MaxRangeLength = 0;
    // Sent after the body, beyond its Content-Length; the connection is closed after it.
    std::string ExtraBody;
    // The BodyFault strikes only the first this many answers with a body; later ones are whole
    // (0: every answer).
    int FaultTimes = 0;
    // The body goes out TrickleBytes at a time with TrickleIntervalMs between the pieces: a slow,
    // steady sender (0: all at once).
    std::size_t TrickleBytes = 0;
    int TrickleIntervalMs = 0;
    // When set, the connection is closed after this many bytes of the status line and headers
    // (for the answers FaultTimes says), before any body byte.
    std::optional<std::size_t> DropInHeadAfterBytes;
    // When not empty, sent as the Content-Range of every range answer in place of the true one;
    // the body is still the range that was asked for.
    std::string FalseContentRange;
    // Range is honoured only when an If-Range the request carries equals the ETag or
    // Last-Modified header among Headers; otherwise the whole body goes out with 200.
    // Each range answer goes out as a gzip member of its own with "Content-Encoding: gzip",
    // whatever the request accepts; its Content-Range still counts the plain bytes.
    bool GzipRanges = false;
    // How a Range header with a list of ranges is answered (with Ranges and Status 200):
    // by default with the whole body. With MultipartBody, 206 with that body as it stands and
    // "Content-Type: multipart/byteranges; boundary=<MultipartBoundary>" (a boundary of "" leaves
    // the parameter out): the test writes the parts, true or false. With FirstRangeOnly, 206 with
    // the first range of the list alone, as a single range is answered. With MultipartRanges,
    // 206 with a true multipart/byteranges answer of the ranges in the order asked.
    std::string MultipartBody;
    std::string MultipartBoundary = "XYZ";
    bool FirstRangeOnly = false;
    bool MultipartRanges = false;
};

struct ScriptedHttpServerOptions {
    bool Tls = false;  // HTTPS instead of HTTP
    CertificateKind Certificate = CertificateKind::Valid;
    // TLS handshakes fail unless the client presents a certificate signed by the test CA.
    bool RequireClientCertificate = false;
};

// A programmable HTTP/1.1 (or HTTPS) server inside the test process on 127.0.0.1, for faults
// real servers do not make on demand. Connections are kept alive; each is served on a thread of
// its own. Unscripted paths get 404. It also serves as a fake proxy: a request with an absolute
// URI is scripted by its path. Every method may be called from any thread. The destructor stops
// it.
class ScriptedHttpServer {
public:
    // Listens at once; raises std::runtime_error when it cannot.
    explicit ScriptedHttpServer(ScriptedHttpServerOptions options = {});
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>" + path ("https://..." with Tls), path starting with "/".
    std::string Url(std::string_view path) const;

    // Sets (or replaces) the answer for `path`, which also restarts its FailFirst count and its
    // stall (a released stall holds again).
    void Script(const std::string& path, ScriptedAnswer answer);
    // Lets the stalled answers on `path` go on, and later ones on it not stall.
    void Release(const std::string& path);
    // Waits until `count` answers on `path` are stalled, at most about ten seconds (a safety
    // bound, not a measurement). True when they are.
    bool WaitUntilStalled(const std::string& path, int count = 1);

    // How many connections the server has accepted so far.
    std::size_t ConnectionCount() const;
    // The most requests with a Range header it has been answering at the same time.
    std::size_t MostConcurrentRangeAnswers() const;
    // Every request received so far, in order.
    std::vector<RecordedRequest> Requests() const;
    std::size_t RequestCount(std::string_view path) const;

    // Closes every connection, ends stalls and joins the server's threads; nothing it waits on
    // can hold it. Idempotent.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace nv::test
