// The authorization challenge parser: a server's WWW-Authenticate values (NUL, CR or LF
// separated) are parsed and answered by Basic and Digest without a crash, and no answer holds a
// line break that the challenges did not.
#include "norvane/http/nvHttpAuth.h"

#include "norvane/platform/StringList.h"
#include "norvane/transfer/nvUrlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One challenge per header line, as the headers arrive: a value never holds CR or LF.
    nv::TStringList challenges;
    std::string line;
    for (std::size_t i = 0; i <= size; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : '\0';
        if (c != '\0' && c != '\r' && c != '\n') {
            line += c;
        } else if (!line.empty()) {
            challenges.Add(line);
            line.clear();
        }
    }

    nv::TnvDigestChallenge digest;
    for (int i = 0; i < challenges.Count(); ++i) digest.ParseChallenge(challenges[i]);
    digest.UserName = "user";
    digest.Uri = "/dir/index.html";
    digest.Method = "GET";
    digest.ComputeResponse("secret");
    (void)digest.BuildCredentials();

    nv::TnvUrlParser url;
    url.Parse("http://127.0.0.1/dir/index.html");
    nv::TnvHttpBasicAuthorization basic;
    basic.Authorize(url, "GET", "user", "secret", challenges, 1);
    nv::TnvHttpDigestAuthorization digestAuthorization;
    digestAuthorization.Authorize(url, "GET", "user", "secret", challenges, 1);
    // A header value with a line break in it would let the server's text add a header.
    const std::string& credentials = digestAuthorization.Credentials();
    if (credentials.find_first_of("\r\n") != std::string::npos) __builtin_trap();
    return 0;
}
