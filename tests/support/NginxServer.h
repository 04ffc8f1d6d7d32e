#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/TestCertificates.h"

namespace nv::test {

// How an NginxServer is set up. The document root always has these locations (the test puts
// files in the matching sub-folders with WriteFile):
//   /            plain files, byte ranges (unless AcceptRanges is false)
//   /gzip/       sent with Content-Encoding: gzip to a client that sends Accept-Encoding: gzip
//                (nginx answers those with 200, never with ranges)
//   /protected/  Basic authentication for User / Password
//   /attachment/ with the header Content-Disposition: <ContentDisposition>
struct NginxOptions {
    bool Tls = false;  // adds an HTTPS listener (HttpsPort) next to the HTTP one
    CertificateKind Certificate = CertificateKind::Valid;  // the HTTPS listener's certificate
    // HTTPS asks for a client certificate signed by the test CA; nginx completes the handshake
    // without one and answers 400.
    bool RequireClientCertificate = false;
    std::string User = "user";
    std::string Password = "secret";
    std::size_t LimitRateBytesPerSecond = 0;  // per connection; 0 for no limit
    bool AcceptRanges = true;  // false: no ranges (max_ranges 0), no Accept-Ranges header
    // The most ranges one request may ask for before nginx answers it whole (max_ranges);
    // 0: no limit.
    int MaxRanges = 0;
    std::string ContentDisposition = "attachment; filename=\"report.txt\"";  // no single quote
    // Content types by file extension, as nginx's "types" block holds them ("text/html htm;");
    // anything else is application/octet-stream.
    std::string Types;
};

// nginx on 127.0.0.1 as a child process of the test, with its configuration, pid file, logs and
// temporary files in a fresh folder. The constructor returns once it accepts connections; the
// destructor stops it. When nginx is missing or does not start, Available() is false and the
// test should begin with NV_REQUIRE_SERVER(server.Available(), server.UnavailableReason()).
class NginxServer {
public:
    explicit NginxServer(NginxOptions options = {});

    bool Available() const { return reason_.empty(); }
    const std::string& UnavailableReason() const { return reason_; }

    const std::string& DocumentRoot() const { return documentRoot_; }
    // Writes a file under the document root ("gzip/page.html"), making its folders.
    void WriteFile(std::string_view relativePath, std::string_view content) const;

    int HttpPort() const { return httpPort_; }
    int HttpsPort() const { return httpsPort_; }  // 0 without Tls
    // "http://127.0.0.1:<port>" + path, path starting with "/".
    std::string Url(std::string_view path) const;
    std::string HttpsUrl(std::string_view path) const;

    // The access log, one line per request served:
    //   <method> <uri> <status> <body bytes sent> range="<Range header>" accept-encoding="<...>"
    // with "-" for an absent header. nginx writes a line once it has finished the request, which
    // may be just after the client has read the whole answer: so this waits until the log holds
    // at least `lines` lines (a bounded number of tries; it returns what is there then).
    std::string AccessLog(std::size_t lines = 0) const;

private:
    std::string Configuration(const NginxOptions& options) const;

    TempFolder folder_;
    std::string documentRoot_;
    std::string reason_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    ChildProcess process_;  // declared last: stopped before the folder is removed
};

}  // namespace nv::test
