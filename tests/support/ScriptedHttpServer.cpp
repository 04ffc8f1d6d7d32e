/*
 * Answers HTTP requests on a loopback port from per-path scripts, including deliberately broken,
 * slow or stalled answers. The accept thread starts a worker thread per connection, which repeats
 * ReadRequest and Answer until one of them ends the connection. Answer records the request, takes
 * hold of the path's script and goes through failures, authorization, range choice, head and body
 * in that order. One mutex guards what the threads share, and one condition variable wakes stalled
 * answers, slow senders and waiting tests. Stop has to end the accept thread before it joins the
 * workers, and closes the listening descriptors last.
 */
#include "support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/Base64.h"
#include "support/TestData.h"

// Plain sockets (and OpenSSL for TLS) rather than an HTTP server library: one path must be able to
// answer well and badly on the same port (close without an answer, then answer; a broken status
// line; a body cut or held mid-way), over HTTP and HTTPS alike, which needs the raw connection.

namespace nv::test {
namespace {

// Checked before each receive while the head is still incomplete, so the buffer can pass this
// limit by up to one chunk.
constexpr std::size_t kMaxHeadSize = 64 * 1024;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The whole text must be digits that fit: "12a", "-1", " 5" and an overflowing number give false.
// `value` may have been written even then, as "12a" stores 12, so callers use it only on true.
bool ParseNumber(std::string_view text, std::size_t& value) {
    if (text.empty()) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::string ReasonPhrase(int status) {
    switch (status) {
        case 100: return "Continue";
        case 200: return "OK";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 407: return "Proxy Authentication Required";
        case 416: return "Range Not Satisfiable";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// The origin form of a request target: an absolute URI (sent to a proxy) loses scheme and host.
std::string_view OriginForm(std::string_view target) {
    const std::size_t scheme = target.find("://");
    if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) return target;
    const std::size_t slash = target.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
}

// The script key of a request target: its origin form without the query; CONNECT's "host:port"
// stays whole.
std::string PathOf(std::string_view method, std::string_view target) {
    if (method == "CONNECT") return std::string(target);
    const std::string_view origin = OriginForm(target);
    return std::string(origin.substr(0, origin.find_first_of("?#")));
}

// Gives lower-case hexadecimal text, not raw bytes, because digest authentication hashes the text
// form of the inner hashes again.
std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The name=value and name="quoted value" parameters of an authorization header after its scheme,
// names in lower case.
std::map<std::string, std::string> AuthParameters(std::string_view text) {
    std::map<std::string, std::string> parameters;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == ',')) ++at;
        const std::size_t equals = text.find('=', at);
        if (equals == std::string_view::npos) break;
        std::string name(Trim(text.substr(at, equals - at)));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value;
        at = equals + 1;
        // Inside quotes a comma belongs to the value and a backslash takes the next character
        // literally. The closing quote is stepped over afterwards, so the outer loop goes on at
        // the separator.
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at];
            }
            ++at;
        } else {
            const std::size_t comma = std::min(text.find(',', at), text.size());
            value = std::string(Trim(text.substr(at, comma - at)));
            at = comma;
        }
        // A repeated name keeps its last value.
        parameters[name] = value;
    }
    return parameters;
}

// Recomputes the response from the password the script knows and compares it with the client's.
// Before that, the values the client has to echo must agree with the challenge.
bool DigestMatches(const DigestChallenge& challenge, const AuthRequirement& auth,
                   const RecordedRequest& request, std::string_view credentials) {
    if (credentials.size() < 7 || !EqualsIgnoringCase(credentials.substr(0, 7), "Digest ")) return false;
    auto parameters = AuthParameters(credentials.substr(7));
    // Looking up a missing parameter adds it as an empty string, so it simply fails the
    // comparisons below. The reference stays valid through those insertions because std::map does
    // not move its elements.
    const std::string& uri = parameters["uri"];
    // The uri may be the target as sent or its origin form, since a request through a proxy
    // carries an absolute URI. The opaque value is compared only when the challenge had one, and a
    // missing algorithm counts as MD5.
    if (parameters["username"] != auth.User || parameters["realm"] != challenge.Realm ||
        parameters["nonce"] != challenge.Nonce ||
        (uri != request.Target && uri != OriginForm(request.Target)) ||
        (!challenge.Opaque.empty() && parameters["opaque"] != challenge.Opaque) ||
        !(parameters["algorithm"].empty() || EqualsIgnoringCase(parameters["algorithm"], "MD5"))) {
        return false;
    }
    const std::string ha1 = Md5Hex(auth.User + ":" + challenge.Realm + ":" + auth.Password);
    const std::string ha2 = Md5Hex(request.Method + ":" + uri);
    std::string expected;
    // Without qop the hash has no counter or client nonce. With it, both must be present because
    // they enter the hash, and "auth" is the one variant accepted.
    if (challenge.Qop.empty()) {
        expected = Md5Hex(ha1 + ":" + challenge.Nonce + ":" + ha2);
    } else {
        if (parameters["qop"] != "auth" || parameters["nc"].empty() || parameters["cnonce"].empty()) {
            return false;
        }
        expected = Md5Hex(ha1 + ":" + challenge.Nonce + ":" + parameters["nc"] + ":" +
                          parameters["cnonce"] + ":auth:" + ha2);
    }
    return EqualsIgnoringCase(parameters["response"], expected);
}

// The order is Basic, Digest, then the script's other challenges; Answer sends each as a header
// line of its own.
std::vector<std::string> Challenges(const AuthRequirement& auth) {
    std::vector<std::string> challenges;
    if (auth.BasicRealm) challenges.push_back("Basic realm=\"" + *auth.BasicRealm + "\"");
    if (auth.Digest) {
        const DigestChallenge& digest = *auth.Digest;
        std::string text = "Digest realm=\"" + digest.Realm + "\", nonce=\"" + digest.Nonce + "\"";
        if (!digest.Opaque.empty()) text += ", opaque=\"" + digest.Opaque + "\"";
        if (!digest.Qop.empty()) text += ", qop=\"" + digest.Qop + "\"";
        challenges.push_back(text + ", algorithm=MD5");
    }
    challenges.insert(challenges.end(), auth.OtherChallenges.begin(), auth.OtherChallenges.end());
    return challenges;
}

// The part of a body a Range header asks for.
struct RangeAnswer {
    int status = 200;
    std::size_t first = 0;
    std::size_t length = 0;
    std::string contentRange;  // "" for 200
};

// For a body of 10 bytes, "bytes=2-5" gives first 2 and length 4, "bytes=-3" gives 7-9, and
// "bytes=8-20" is cut to 8-9. A range that cannot be read, a reversed one and a list all give the
// whole body with 200, while a start at or past the end gives 416.
RangeAnswer SelectRange(std::string_view range, std::size_t size) {
    RangeAnswer whole{200, 0, size, ""};
    constexpr std::string_view kPrefix = "bytes=";
    if (range.substr(0, kPrefix.size()) != kPrefix) return whole;
    range.remove_prefix(kPrefix.size());
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return whole;
    std::size_t first = 0;
    // An empty body would make size - 1 wrap around to a huge number. The check of `first` further
    // down then turns it into 416.
    std::size_t last = size == 0 ? 0 : size - 1;
    const std::string_view from = Trim(range.substr(0, dash));
    const std::string_view to = Trim(range.substr(dash + 1));
    if (from.empty()) {  // the last n bytes
        std::size_t count = 0;
        if (!ParseNumber(to, count)) return whole;
        if (count == 0 || size == 0) return {416, 0, 0, "bytes */" + std::to_string(size)};
        // A suffix longer than the body means all of it: "bytes=-50" of 10 bytes gives 0-9, still
        // as 206.
        first = size > count ? size - count : 0;
    } else {
        if (!ParseNumber(from, first)) return whole;
        std::size_t end = 0;
        if (!to.empty()) {
            if (!ParseNumber(to, end) || end < first) return whole;
            last = std::min(last, end);
        }
    }
    if (first >= size) return {416, 0, 0, "bytes */" + std::to_string(size)};
    return {206, first, last - first + 1,
            "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)};
}

// Whether a ranged request may get its range: no If-Range, or one that names the answer's
// current ETag or Last-Modified.
bool IfRangeHolds(const RecordedRequest& request, const HeaderList& headers) {
    // The validator is compared as exact text. When it does not match, Answer ignores the Range
    // header and sends the whole body with 200.
    if (!request.HasHeader("If-Range")) return true;
    const std::string validator = request.Header("If-Range");
    for (const auto& [name, value] : headers) {
        if ((EqualsIgnoringCase(name, "ETag") || EqualsIgnoringCase(name, "Last-Modified")) && value == validator) {
            return true;
        }
    }
    return false;
}

// One accepted connection, plain or TLS; used by its own thread only.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    // Bytes received (> 0), or 0 at the end of the stream or on an error.
    std::size_t Receive(char* data, std::size_t size) {
        if (ssl) {
            const int received = SSL_read(ssl, data, static_cast<int>(size));
            return received > 0 ? static_cast<std::size_t>(received) : 0;
        }
        for (;;) {
            const ssize_t received = ::recv(fd, data, size, 0);
            if (received < 0 && errno == EINTR) continue;
            return received > 0 ? static_cast<std::size_t>(received) : 0;
        }
    }

    // Repeats until everything is written, since one call may take only part of the data. Empty
    // data succeeds without touching the connection, so answers without a body need no special
    // case.
    bool Send(std::string_view data) {
        while (!data.empty()) {
            ssize_t sent = 0;
            if (ssl) {
                // SSL_write takes its length as an int, so larger data goes out in pieces of at
                // most 1 MiB.
                sent = SSL_write(ssl, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)));
            } else {
                sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
                if (sent < 0 && errno == EINTR) continue;
            }
            if (sent <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
};

// What the server keeps for one scripted path.
struct PathState {
    // Shared and constant, so an answer in progress keeps its script alive and unchanged while
    // Script() puts a new one in its place. Null until Script() is called for the path.
    std::shared_ptr<const ScriptedAnswer> answer;
    int taken = 0;  // requests since Script(), for FailFirst
    bool released = false;
    // Answers now waiting in StallUntilReleased; WaitUntilStalled watches this number.
    int stalled = 0;
};

// Kept in a std::list because its thread holds a reference to it, which must survive other workers
// being added or moved out. `finished` is set under the state's mutex when only closing the socket
// is left, so a join after it is short.
struct Worker {
    std::thread thread;
    bool finished = false;
};

}  // namespace

// Takes the first header of that name. A missing header and an empty one both give "", so callers
// that must tell them apart use HasHeader.
std::string RecordedRequest::Header(std::string_view name) const {
    for (const auto& [headerName, value] : Headers) {
        if (EqualsIgnoringCase(headerName, name)) return value;
    }
    return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const {
    return std::any_of(Headers.begin(), Headers.end(),
                       [&](const auto& header) { return EqualsIgnoringCase(header.first, name); });
}

// The options, sockets, port and TLS context are set before the accept thread starts, so the
// threads read them without the lock.
struct ScriptedHttpServer::State {
    ScriptedHttpServerOptions options;
    int listenSocket = -1;
    int wakePipe[2] = {-1, -1};  // written once by Stop to end the accept loop
    int port = 0;
    SSL_CTX* tls = nullptr;
    std::thread acceptThread;
    std::once_flag stopOnce;

    std::mutex mutex;  // guards everything below
    // Signalled when an answer stalls, when a path is released and when the server stops. Waiters
    // with different conditions share it, so it takes notify_all, and each waiter checks its own
    // condition.
    std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, PathState, std::less<>> paths;
    std::vector<RecordedRequest> requests;
    // The connections Stop has to shut down; a worker takes its socket out before closing it.
    std::set<int> openSockets;
    std::size_t accepted = 0;
    // Answers in progress to requests with a Range header; mostAnswering keeps the highest value
    // this has reached.
    std::size_t answering = 0;
    std::size_t mostAnswering = 0;
    std::list<Worker> workers;

    std::mutex acceptCallbackMutex;  // one AuthRequirement::Accept call at a time

    void Listen();
    void MakeTlsContext();
    void AcceptLoop();
    void JoinFinishedWorkers();
    void Serve(int socket, Worker& worker);
    std::optional<RecordedRequest> ReadRequest(Connection& connection, std::string& pending);
    bool Answer(Connection& connection, const RecordedRequest& request);
    bool Authorized(const AuthRequirement& auth, const RecordedRequest& request, bool proxy);
    bool StallUntilReleased(const std::string& path);
};

void ScriptedHttpServer::State::Listen() {
    listenSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and servers can run side by side.
    // getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listenSocket < 0 || ::bind(listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenSocket, 128) != 0 ||
        ::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakePipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("the scripted server cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
}

// Throws when the certificate or key cannot be loaded. The context is already stored in `tls` by
// then, so the Stop() in the constructor's handler frees it.
void ScriptedHttpServer::State::MakeTlsContext() {
    const TestCertificates& certificates = TestCertificates::Shared();
    const CertificateFiles& files = certificates.Server(options.Certificate);
    tls = SSL_CTX_new(TLS_server_method());
    bool ready = tls != nullptr &&
                 SSL_CTX_use_certificate_file(tls, files.Certificate.c_str(), SSL_FILETYPE_PEM) == 1 &&
                 SSL_CTX_use_PrivateKey_file(tls, files.Key.c_str(), SSL_FILETYPE_PEM) == 1;
    if (ready && options.RequireClientCertificate) {
        // The CA file serves twice: to verify the client's certificate, and as the list of names
        // sent to the client so that it can choose one. The verify mode makes the handshake fail
        // when the client sends none.
        ready = SSL_CTX_load_verify_locations(tls, certificates.CaFile().c_str(), nullptr) == 1;
        SSL_CTX_set_client_CA_list(tls, SSL_load_client_CA_file(certificates.CaFile().c_str()));
        SSL_CTX_set_verify(tls, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    if (!ready) throw std::runtime_error("the scripted server cannot load its certificate");
}

void ScriptedHttpServer::State::AcceptLoop() {
    for (;;) {
        // Rebuilt on each turn so that both results start at zero. After an interrupted poll they
        // stay zero and the loop just goes round again.
        pollfd events[2] = {{listenSocket, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll(events, 2, -1) < 0 && errno != EINTR) return;
        // Tested before the listening socket, so a stop wins over connections still waiting to be
        // accepted.
        if (events[1].revents != 0) return;
        if ((events[0].revents & POLLIN) == 0) continue;
        const int socket = ::accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0) continue;
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        // Has to come before the lock below: it takes the same mutex, which is not recursive.
        // Joining here keeps ended threads from piling up while the server runs.
        JoinFinishedWorkers();
        // Held from the check of `stopping` until the thread is started. Stop sets the flag and
        // shuts the listed sockets under the same mutex, so a new socket is either seen by Stop or
        // closed here.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(socket);
            return;
        }
        openSockets.insert(socket);
        ++accepted;
        Worker& worker = workers.emplace_back();
        // The lock is still held, so the new thread cannot mark its worker finished before this
        // assignment is done.
        worker.thread = std::thread([this, socket, &worker] { Serve(socket, worker); });
    }
}

void ScriptedHttpServer::State::JoinFinishedWorkers() {
    std::list<Worker> finished;
    {
        std::lock_guard lock(mutex);
        for (auto it = workers.begin(); it != workers.end();) {
            // Taken before the splice, which moves the node into the other list; stepping on from
            // `it` afterwards would follow that list instead.
            auto next = std::next(it);
            if (it->finished) finished.splice(finished.end(), workers, it);
            it = next;
        }
    }
    // Joined without the lock, so that the other connections do not wait for it.
    for (Worker& worker : finished) worker.thread.join();
}

void ScriptedHttpServer::State::Serve(int socket, Worker& worker) {
    // A client that goes away makes writes fail with EPIPE here instead of killing the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // MSG_NOSIGNAL covers only the plain sends, while OpenSSL writes to the socket by itself. The
    // mask applies to this thread alone.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    Connection connection{socket, nullptr};
    std::string clientSubject;
    bool handshaken = true;
    if (tls) {
        connection.ssl = SSL_new(tls);
        SSL_set_fd(connection.ssl, socket);
        // A failed handshake skips the request loop but still goes through the clean-up below.
        handshaken = SSL_accept(connection.ssl) == 1;
        // Null when the client sent no certificate, which leaves the subject empty. The call hands
        // over a reference of its own, hence the X509_free.
        if (X509* peer = handshaken ? SSL_get1_peer_certificate(connection.ssl) : nullptr) {
            char subject[512];
            X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof(subject));
            clientSubject = subject;
            X509_free(peer);
        }
    }
    // Keeps bytes received beyond one request for the next, so requests sent back to back on a
    // connection are not lost.
    std::string pending;
    while (handshaken) {
        std::optional<RecordedRequest> request = ReadRequest(connection, pending);
        if (!request) break;
        request->ClientCertificateSubject = clientSubject;
        if (!Answer(connection, *request)) break;
    }
    // Accepts null, so plain connections pass here too. It leaves the descriptor open, since
    // SSL_set_fd does not hand over its ownership.
    SSL_free(connection.ssl);
    {
        std::lock_guard lock(mutex);
        openSockets.erase(socket);  // before close: Stop must never shut a reused descriptor
        worker.finished = true;
    }
    ::close(socket);
}

// Gives nothing at the end of the stream, for a head that grows too long, or for a request line or
// Content-Length that cannot be read. Serve then closes the connection without an answer.
std::optional<RecordedRequest> ScriptedHttpServer::State::ReadRequest(Connection& connection,
                                                                     std::string& pending) {
    char chunk[16 * 1024];
    std::size_t headEnd;
    while ((headEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        if (pending.size() > kMaxHeadSize) return std::nullopt;
        const std::size_t received = connection.Receive(chunk, sizeof(chunk));
        if (received == 0) return std::nullopt;
        pending.append(chunk, received);
    }
    RecordedRequest request;
    // Looks into `pending`, so everything taken from the head must be copied into the request
    // before the head is erased from the buffer.
    std::string_view head(pending.data(), headEnd);
    // A head without header lines has no line break left; the minimum then makes the request line
    // the whole head, and the header loop does not run.
    const std::size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // The target is what lies between the first and the last space. In "GET /a HTTP/1.1" these are
    // at 3 and 6, so the target starts at 4 and is 2 characters long.
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return std::nullopt;
    request.Method = requestLine.substr(0, firstSpace);
    request.Target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    request.Version = requestLine.substr(lastSpace + 1);
    request.Path = PathOf(request.Method, request.Target);
    for (std::size_t at = lineEnd + 2; at < head.size();) {
        const std::size_t end = std::min(head.find("\r\n", at), head.size());
        const std::string_view line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            request.Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        }
        at = end + 2;
    }
    pending.erase(0, headEnd + 4);

    std::size_t bodySize = 0;
    // Without a Content-Length the body is taken as empty.
    if (request.HasHeader("Content-Length") && !ParseNumber(request.Header("Content-Length"), bodySize)) {
        return std::nullopt;
    }
    // Such a client holds its body back until it gets this interim answer, so waiting for the body
    // without sending it could block both sides. It is sent whatever the final answer will be.
    if (bodySize > 0 && EqualsIgnoringCase(request.Header("Expect"), "100-continue") &&
        !connection.Send("HTTP/1.1 100 Continue\r\n\r\n")) {
        return std::nullopt;
    }
    // Part or all of the body may have arrived together with the head, so only the rest is
    // received.
    while (pending.size() < bodySize) {
        const std::size_t received = connection.Receive(chunk, sizeof(chunk));
        if (received == 0) return std::nullopt;
        pending.append(chunk, received);
    }
    request.Body = pending.substr(0, bodySize);
    pending.erase(0, bodySize);
    return request;
}

bool ScriptedHttpServer::State::Authorized(const AuthRequirement& auth, const RecordedRequest& request,
                                           bool proxy) {
    const std::string credentials = request.Header(proxy ? "Proxy-Authorization" : "Authorization");
    // A callback replaces the fixed credentials altogether. It runs under a lock of its own, not
    // the state's mutex, so it does not hold up other connections and may call server methods that
    // take that mutex.
    if (auth.Accept) {
        std::lock_guard lock(acceptCallbackMutex);
        return auth.Accept(credentials, request);
    }
    // Where both schemes are offered, either one is enough.
    if (auth.BasicRealm && credentials == "Basic " + Base64(auth.User + ":" + auth.Password)) return true;
    return auth.Digest && DigestMatches(*auth.Digest, auth, request, credentials);
}

// Holds the calling worker until its path is released or the server stops, and gives false on a
// stop so that the rest is not sent. A release lasts until the next Script() for the path, so
// later answers pass straight through.
bool ScriptedHttpServer::State::StallUntilReleased(const std::string& path) {
    std::unique_lock lock(mutex);
    // The reference stays valid during the wait, when the lock is given up: std::map does not move
    // its elements and paths are not removed.
    PathState& state = paths[path];
    ++state.stalled;
    changed.notify_all();
    changed.wait(lock, [&] { return stopping || state.released; });
    --state.stalled;
    return !stopping;
}

// Sends the answer to one request; false when the connection must be closed.
bool ScriptedHttpServer::State::Answer(Connection& connection, const RecordedRequest& request) {
    std::shared_ptr<const ScriptedAnswer> answer;
    int number = 0;
    // Counts a ranged request for as long as it is being answered; the destructor takes it off
    // again on each of the many ways out of this method. Both ends lock only briefly, because the
    // code in between takes the same mutex.
    struct Answering {
        State& state;
        bool ranged;
        Answering(State& s, bool r) : state(s), ranged(r) {
            std::lock_guard lock(state.mutex);
            if (ranged) state.mostAnswering = std::max(state.mostAnswering, ++state.answering);
        }
        ~Answering() {
            std::lock_guard lock(state.mutex);
            if (ranged) --state.answering;
        }
    } inFlight(*this, request.HasHeader("Range"));
    {
        std::lock_guard lock(mutex);
        // Recorded before anything is decided, so requests that are refused, failed or dropped
        // show up in Requests() too.
        requests.push_back(request);
        if (auto found = paths.find(request.Path); found != paths.end()) {
            answer = found->second.answer;
            // Counts from 1. Requests later refused with 401 or 407 use up a number as well, which
            // matters to FailFirst and FaultTimes.
            number = ++found->second.taken;
        }
    }
    const std::string connectionHeader = request.Header("Connection");
    // HTTP/1.1 keeps the connection unless told to close; other versions close it unless asked to
    // keep it.
    bool keepAlive = request.Version == "HTTP/1.1" ? !EqualsIgnoringCase(connectionHeader, "close")
                                                   : EqualsIgnoringCase(connectionHeader, "keep-alive");

    // Whether this answer's faults strike (FaultTimes counts the answers past FailFirst).
    const auto faultStrikes = [&] {
        // With FailFirst 2 and FaultTimes 1, request 3 gives 3 - 2 = 1 and is struck, while
        // request 4 gives 2 and is answered well. A FaultTimes of 0 strikes each time.
        return answer->FaultTimes == 0 || number - answer->FailFirst <= answer->FaultTimes;
    };
    // Set for the scripted answer itself when it is to break off inside its head.
    bool dropInHead = false;
    // Sends the status line and headers; the body is the caller's to send.
    const auto sendHead = [&](int status, const HeaderList& headers, std::size_t bodySize,
                              const std::string& statusLine) {
        std::string head = statusLine.empty()
                               ? "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status)
                               : statusLine;
        head += "\r\n";
        bool hasLength = false;
        for (const auto& [name, value] : headers) {
            head += name + ": " + value + "\r\n";
            hasLength = hasLength || EqualsIgnoringCase(name, "Content-Length");
        }
        // A Content-Length from the script is sent as it stands, so it can differ from the real
        // size of the body.
        if (!hasLength) head += "Content-Length: " + std::to_string(bodySize) + "\r\n";
        if (!keepAlive) head += "Connection: close\r\n";
        head += "\r\n";
        if (dropInHead) {
            // The connection closes after these bytes because of the false below; a count beyond
            // the head's length sends all of the head.
            connection.Send(std::string_view(head).substr(0, *answer->DropInHeadAfterBytes));
            return false;
        }
        return connection.Send(head);
    };
    const auto sendSimple = [&](int status, HeaderList headers = {}) {
        return sendHead(status, headers, 0, "");
    };

    if (!answer) return sendSimple(404) && keepAlive;
    if (request.HasHeader("Transfer-Encoding")) {  // a body this server cannot read
        // The end of such a body is unknown, so the next request could not be found on this
        // connection. It is set before sendSimple so that the head announces the close.
        keepAlive = false;
        sendSimple(501);
        return false;
    }
    if (number <= answer->FailFirst) {
        // A FailStatus of 0 closes the connection without sending anything.
        return answer->FailStatus != 0 && sendSimple(answer->FailStatus) && keepAlive;
    }
    // The proxy's check comes first, as it stands in front of the server: a client with neither
    // credential gets 407, and 401 only once the proxy accepts it.
    for (const bool proxy : {true, false}) {
        const std::optional<AuthRequirement>& auth = proxy ? answer->ProxyAuth : answer->ServerAuth;
        if (auth && !Authorized(*auth, request, proxy)) {
            HeaderList challenges;
            for (const std::string& challenge : Challenges(*auth)) {
                challenges.emplace_back(proxy ? "Proxy-Authenticate" : "WWW-Authenticate", challenge);
            }
            return sendSimple(proxy ? 407 : 401, challenges) && keepAlive;
        }
    }

    HeaderList headers = answer->Headers;
    // Without a range this is the whole body under the script's own status.
    RangeAnswer range{answer->Status, 0, answer->Body.size(), ""};
    std::string multipartBody;  // the answer to a list of ranges, when it is multipart
    if (answer->Ranges && answer->Status == 200) {
        headers.emplace_back("Accept-Ranges", "bytes");
        if (request.HasHeader("Range") && IfRangeHolds(request, answer->Headers)) {
            const std::string asked = request.Header("Range");
            const bool list = asked.find(',') != std::string::npos;
            if (list && (!answer->MultipartBody.empty() || answer->MultipartRanges)) {
                std::string multipart = answer->MultipartBody;
                if (answer->MultipartRanges) {
                    // Takes the list apart at its commas and gives each piece to SelectRange as a
                    // single range: "bytes=0-1,4-5" becomes "bytes=0-1" and "bytes=4-5". Without
                    // an "=" the start wraps round to 0 and the loop is skipped. After the last
                    // piece `at` lies past the end.
                    for (std::size_t at = asked.find('=') + 1; at != 0 && at <= asked.size();) {
                        const std::size_t end = std::min(asked.find(',', at), asked.size());
                        const RangeAnswer part =
                            SelectRange("bytes=" + asked.substr(at, end - at), answer->Body.size());
                        // One range that cannot be served refuses the whole list.
                        if (part.status != 206) return sendSimple(416) && keepAlive;
                        multipart += "\r\n--" + answer->MultipartBoundary +
                                     "\r\nContent-Range: " + part.contentRange + "\r\n\r\n" +
                                     answer->Body.substr(part.first, part.length);
                        at = end + 1;
                    }
                    multipart += "\r\n--" + answer->MultipartBoundary + "--\r\n";
                }
                // The script's own type describes the plain body, so it gives way to the multipart
                // type instead of being sent beside it.
                std::erase_if(headers, [](const auto& header) {
                    return EqualsIgnoringCase(header.first, "Content-Type");
                });
                headers.emplace_back("Content-Type", answer->MultipartBoundary.empty()
                                                         ? "multipart/byteranges"
                                                         : "multipart/byteranges; boundary=" +
                                                               answer->MultipartBoundary);
                multipartBody = std::move(multipart);
                // The zero length and empty content range keep the limit and the Content-Range
                // header below from applying; each part carries its own.
                range = {206, 0, 0, ""};
            } else {
                // With FirstRangeOnly a list is cut at its first comma and answered as one range.
                // Without it SelectRange turns the list into the whole body with 200.
                range = SelectRange(
                    list && answer->FirstRangeOnly ? asked.substr(0, asked.find(',')) : asked,
                    answer->Body.size());
            }
            // Gives less than was asked and says so: for bytes 100-199 and a limit of 10 the
            // answer is 100-109. A whole body sent with 200 is not shortened.
            if (range.status == 206 && answer->MaxRangeLength > 0 && range.length > answer->MaxRangeLength) {
                range.length = answer->MaxRangeLength;
                range.contentRange = "bytes " + std::to_string(range.first) + "-" +
                                     std::to_string(range.first + range.length - 1) + "/" +
                                     std::to_string(answer->Body.size());
            }
        }
        if (!range.contentRange.empty())
            headers.emplace_back("Content-Range", answer->FalseContentRange.empty() ? range.contentRange
                                                                                    : answer->FalseContentRange);
    }
    // After an invented status line or bytes beyond the declared length the client cannot tell
    // where the next answer starts. This has to come before sendHead, which writes the Connection
    // header from it.
    if (!answer->RawStatusLine.empty() || !answer->ExtraBody.empty()) keepAlive = false;
    std::string_view body = std::string_view(answer->Body).substr(range.first, range.length);
    if (!multipartBody.empty()) body = multipartBody;
    // Declared outside the block because `body` becomes a view of it and is used until the end.
    std::string encodedRange;
    if (answer->GzipRanges && range.status == 206) {
        // Only the chosen piece is compressed, so Content-Length gives the compressed size while
        // Content-Range still counts in the plain body.
        encodedRange = Gzip(std::string(body));
        body = encodedRange;
        headers.emplace_back("Content-Encoding", "gzip");
    }
    // Set only here, because the refusals above go out through the same sendHead and must not be
    // cut.
    dropInHead = answer->DropInHeadAfterBytes.has_value() && faultStrikes();
    if (!sendHead(range.status, headers, body.size(), answer->RawStatusLine)) return false;
    // The head has announced the size a GET would get. No body follows, so body faults and extra
    // bytes do not apply.
    if (request.Method == "HEAD") return keepAlive;
    const auto send = [&](std::string_view piece) {
        if (answer->TrickleBytes == 0) return connection.Send(piece);
        // With 4 bytes at a time a piece of 10 goes out as 4, 4 and 2, with a pause before the
        // second and the third.
        for (std::size_t at = 0; at < piece.size(); at += answer->TrickleBytes) {
            if (at > 0) {
                std::unique_lock lock(mutex);
                // Waits on the condition instead of sleeping, so that Stop can end a slow answer
                // at once. Other signals wake it, but the wait then goes on for the time that is
                // left.
                if (changed.wait_for(lock, std::chrono::milliseconds(answer->TrickleIntervalMs),
                                     [&] { return stopping; }))
                    return false;
            }
            if (!connection.Send(piece.substr(at, answer->TrickleBytes))) return false;
        }
        return true;
    };
    const bool faulty = answer->Fault != BodyFault::None && faultStrikes();
    // The extra bytes are not part of the size given to sendHead, so they arrive after the body
    // the client was told to expect.
    if (!faulty) return send(body) && connection.Send(answer->ExtraBody) && keepAlive;

    // Limited to the body's size, so a fault placed beyond the end strikes after the last byte.
    const std::size_t before = std::min(answer->FaultAfterBytes, body.size());
    // For a drop, false makes Serve close the connection with the rest of the body unsent.
    if (!send(body.substr(0, before)) || answer->Fault == BodyFault::Drop) return false;
    return StallUntilReleased(request.Path) && send(body.substr(before)) && keepAlive;
}

ScriptedHttpServer::ScriptedHttpServer(ScriptedHttpServerOptions options) : state_(std::make_unique<State>()) {
    state_->options = options;
    try {
        if (options.Tls) state_->MakeTlsContext();
        state_->Listen();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the sockets and
        // the TLS context are released here. The accept thread has not been started by then.
        Stop();
        throw;
    }
    state_->acceptThread = std::thread([state = state_.get()] { state->AcceptLoop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() { Stop(); }

// May be called by a test and again by the destructor; the steps run once, and a second caller at
// the same moment waits for them to finish. The mutex is given up before the joins because the
// workers need it to end.
void ScriptedHttpServer::Stop() {
    std::call_once(state_->stopOnce, [state = state_.get()] {
        {
            std::lock_guard lock(state->mutex);
            state->stopping = true;
            // Wakes every connection thread blocked on its socket (reading, writing, handshaking).
            for (const int socket : state->openSockets) ::shutdown(socket, SHUT_RDWR);
        }
        state->changed.notify_all();
        // Not joinable when the constructor failed before starting it; the pipe may not exist then
        // either.
        if (state->acceptThread.joinable()) {
            (void)!::write(state->wakePipe[1], "x", 1);
            state->acceptThread.join();
        }
        // The accept loop has ended: no worker is added any more.
        for (Worker& worker : state->workers) worker.thread.join();
        state->workers.clear();
        // Closed only after the accept thread has ended, since it polls them. They are still -1
        // where Listen was not reached or failed early.
        for (const int descriptor : {state->listenSocket, state->wakePipe[0], state->wakePipe[1]}) {
            if (descriptor >= 0) ::close(descriptor);
        }
        // Comes after the joins, when the workers have freed their own TLS objects; null is
        // accepted for a plain server.
        SSL_CTX_free(state->tls);
    });
}

int ScriptedHttpServer::Port() const { return state_->port; }

// The path is appended unchanged, so it has to begin with "/"; it may carry a query.
std::string ScriptedHttpServer::Url(std::string_view path) const {
    return std::string(state_->options.Tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(state_->port) + std::string(path);
}

// Starts the path afresh: FailFirst counts from the next request and an earlier release no longer
// holds. The number of stalled answers is kept, since those still waiting take themselves off it.
void ScriptedHttpServer::Script(const std::string& path, ScriptedAnswer answer) {
    std::lock_guard lock(state_->mutex);
    PathState& state = state_->paths[path];
    state.answer = std::make_shared<const ScriptedAnswer>(std::move(answer));
    state.taken = 0;
    state.released = false;
}

void ScriptedHttpServer::Release(const std::string& path) {
    {
        std::lock_guard lock(state_->mutex);
        // Creates the entry if the path is new. Without an answer it still gives 404, and the next
        // Script() clears the release.
        state_->paths[path].released = true;
    }
    state_->changed.notify_all();
}

// True as soon as `count` answers of the path are held at the same time, false after 10 seconds
// without that. Waiting for this before a test acts makes sure the answer has reached its stall.
bool ScriptedHttpServer::WaitUntilStalled(const std::string& path, int count) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return state_->paths[path].stalled >= count; });
}

// Counts each accepted connection, also one whose handshake fails or that sends no request. Fewer
// connections than requests means that some were reused.
std::size_t ScriptedHttpServer::ConnectionCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->accepted;
}

std::size_t ScriptedHttpServer::MostConcurrentRangeAnswers() const {
    std::lock_guard lock(state_->mutex);
    return state_->mostAnswering;
}

// Gives a copy made under the lock, so a test can go through it while the server keeps adding
// requests.
std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Compares the path without its query and counts requests whatever answer they got. Script() does
// not reset this number.
std::size_t ScriptedHttpServer::RequestCount(std::string_view path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<std::size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                                  [&](const RecordedRequest& r) { return r.Path == path; }));
}

}  // namespace nv::test
