// The authorization challenge parser: a server's WWW-Authenticate values, parsed and answered by
// Basic and Digest, never crash; a Digest answer quotes only what it may.
#include "http/nvHttpAuth.h"

#include "FuzzInput.h"
#include "platform/StringList.h"
#include "transfer/nvUrlParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nv::fuzz::FuzzInput input(data, size);
    nv::TStringList challenges;
    for (std::string line = input.TakeText(); !line.empty(); line = input.TakeText())
        challenges.Add(line);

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
