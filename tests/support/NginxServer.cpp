/*
 * Runs a real nginx for a test. The constructor finds the program, fills a temporary folder, picks
 * free ports, writes the text that Configuration builds around them and starts the process,
 * retrying with new ports on failure. An empty reason_ marks success, so each path that gives up
 * sets it. Afterwards tests add files below the document root, build URLs from the chosen ports
 * and read the access log to see what the client really asked for.
 */
#include "support/NginxServer.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/Base64.h"
#include "support/LoopbackPort.h"
#include "support/PollUntil.h"

namespace nv::test {
namespace {

// nginx's "{SHA}" password scheme: Base64 of the SHA-1 of the password.
std::string HtpasswdLine(const std::string& user, const std::string& password) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // length receives the digest's real size, 20 bytes for SHA-1, so that only these are encoded
    // and not the rest of the larger buffer.
    EVP_Digest(password.data(), password.size(), digest, &length, EVP_sha1(), nullptr);
    return user + ":{SHA}" + Base64({reinterpret_cast<const char*>(digest), length}) + "\n";
}

}  // namespace

// folder_ is declared before documentRoot_ and so already exists when this initializer uses it;
// keep that order in the class.
NginxServer::NginxServer(NginxOptions options) : documentRoot_(folder_.File("html")) {
    const std::string nginx = FindProgram("nginx");
    if (nginx.empty()) {
        reason_ = "nginx is not installed (not in PATH, /usr/sbin, /usr/bin or /sbin)";
        return;
    }
    std::filesystem::create_directories(documentRoot_);
    // Parent of the temp paths in the configuration: nginx creates the last folder of such a path
    // itself, but not the ones above it.
    std::filesystem::create_directories(folder_.File("temp"));
    folder_.WriteFile("htpasswd", HtpasswdLine(options.User, options.Password));

    // A port chosen free may be taken by another program before nginx binds it: try again with
    // new ones.
    for (int attempt = 0; attempt < 3; ++attempt) {
        httpPort_ = FreeLoopbackPort();
        httpsPort_ = options.Tls ? FreeLoopbackPort() : 0;
        // Written anew on each attempt, since the ports are part of the text; Configuration must
        // therefore run after both have been chosen.
        folder_.WriteFile("nginx.conf", Configuration(options));
        // StartListening waits for every port in this list, so the HTTPS port joins it only when
        // the configuration has that listener.
        std::vector<int> ports{httpPort_};
        if (options.Tls) ports.push_back(httpsPort_);
        // "daemon off" keeps nginx from detaching and "master_process off" from forking workers,
        // so the process that process_ started is the server itself and stopping it stops
        // everything.
        if (process_.StartListening({nginx, "-p", folder_.Path() + "/", "-c", folder_.File("nginx.conf"),
                                     "-g", "daemon off; master_process off;"},
                                    folder_.File("nginx.out"), folder_.File("nginx.pid"), ports)) {
            return;
        }
    }
    // nginx.out holds what nginx printed, such as a complaint about its configuration before the
    // error log is open; error.log holds the rest.
    reason_ = "nginx did not start: " + folder_.ReadFile("nginx.out") + folder_.ReadFile("error.log");
}

std::string NginxServer::Configuration(const NginxOptions& options) const {
    const std::string dir = folder_.Path();
    std::string tls;
    if (options.Tls) {
        const CertificateFiles& certificate = TestCertificates::Shared().Server(options.Certificate);
        tls = "        listen 127.0.0.1:" + std::to_string(httpsPort_) + " ssl;\n" +
              "        ssl_certificate \"" + certificate.Certificate + "\";\n" +
              "        ssl_certificate_key \"" + certificate.Key + "\";\n";
        if (options.RequireClientCertificate) {
            tls += "        ssl_verify_client on;\n        ssl_client_certificate \"" +
                   TestCertificates::Shared().CaFile() + "\";\n";
        }
    }
    std::string limits;
    if (options.LimitRateBytesPerSecond > 0) {
        limits += "        limit_rate " + std::to_string(options.LimitRateBytesPerSecond) + ";\n";
    }
    // In nginx "max_ranges 0" turns ranges off, while a MaxRanges of 0 means no limit. So 0 is
    // written only for AcceptRanges false, and a MaxRanges of 0 writes no directive at all.
    if (!options.AcceptRanges)
        limits += "        max_ranges 0;\n";
    else if (options.MaxRanges > 0)
        limits += "        max_ranges " + std::to_string(options.MaxRanges) + ";\n";

    // The tls and limits lines stand at server level, so the locations inherit them. For /gzip/,
    // the minimum length of 1 and HTTP version 1.0 lower nginx's defaults, so that tiny files and
    // HTTP/1.0 clients get compression too. The options go in verbatim and must be valid nginx
    // syntax where they land.
    return "pid \"" + dir + "/nginx.pid\";\n"
           "error_log \"" + dir + "/error.log\" info;\n"
           "events { worker_connections 512; }\n"
           "http {\n"
           "    client_body_temp_path \"" + dir + "/temp/body\";\n"
           "    proxy_temp_path \"" + dir + "/temp/proxy\";\n"
           "    fastcgi_temp_path \"" + dir + "/temp/fastcgi\";\n"
           "    uwsgi_temp_path \"" + dir + "/temp/uwsgi\";\n"
           "    scgi_temp_path \"" + dir + "/temp/scgi\";\n"
           "    default_type application/octet-stream;\n"
           "    types { " + options.Types + " }\n"
           "    log_format requests '$request_method $request_uri $status $body_bytes_sent "
           "range=\"$http_range\" accept-encoding=\"$http_accept_encoding\"';\n"
           "    access_log \"" + dir + "/access.log\" requests;\n"
           "    server {\n"
           "        listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n" +
           tls + limits +
           "        root \"" + documentRoot_ + "\";\n"
           "        location /gzip/ { gzip on; gzip_types *; gzip_min_length 1; gzip_http_version 1.0; }\n"
           "        location /protected/ {\n"
           "            auth_basic \"protected\";\n"
           "            auth_basic_user_file \"" + dir + "/htpasswd\";\n"
           "        }\n"
           "        location /attachment/ { add_header Content-Disposition '" +
           options.ContentDisposition + "'; }\n"
           "    }\n"
           "}\n";
}

void NginxServer::WriteFile(std::string_view relativePath, std::string_view content) const {
    // "html/" is the same folder as documentRoot_; the two must change together.
    folder_.WriteFile("html/" + std::string(relativePath), content);
}

std::string NginxServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(httpPort_) + std::string(path);
}

std::string NginxServer::HttpsUrl(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_) + std::string(path);
}

std::string NginxServer::AccessLog(std::size_t lines) const {
    // Counts line ends, so a line that is still being written does not count yet.
    const auto lineCount = [](const std::string& text) {
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    };
    // Each try reads the file into log again, so the text returned is the one counted last. With
    // lines at 0 the first read is enough.
    std::string log;
    // Fewer lines after the wait are the caller's to report: it compares the log it gets.
    (void)PollUntil([&] { return lineCount(log = folder_.ReadFile("access.log")) >= lines; },
                    std::chrono::seconds(5));
    return log;
}

}  // namespace nv::test
