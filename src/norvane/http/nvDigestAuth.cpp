/*
 * Answers a Digest challenge. Authorize parses the challenge line into a TnvDigestChallenge,
 * overwrites the client's own fields, has ComputeResponse hash them with the password, and turns
 * the result into credentials with BuildCredentials. An empty Response is the signal that no
 * answer could be made, and it leads to empty credentials.
 */
#include "norvane/http/nvDigestAuth.h"

#include <charconv>

#include "norvane/http/nvCryptUtils.h"
#include "norvane/http/nvUtils.h"
#include "norvane/platform/Clock.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {

namespace {

// "nc" is hexadecimal; anything else reads as 0.
std::int32_t ParseNonceCount(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    // The whole text must be consumed: "0000000a" gives 10, while "1x" or an empty text gives 0.
    return error == std::errc() && stop == end ? static_cast<std::int32_t>(value) : 0;
}

// Whether the comma-separated options of `qop` include "auth".
bool OffersAuth(const std::string& qop) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = qop.find(',', start);
        // Compares whole trimmed options, so "auth-int" alone does not match but "auth-int, auth"
        // does. For the last option comma is npos, and substr stops at the end of the text.
        if (SameText(Trim(qop.substr(start, comma - start)), "auth")) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

void TnvDigestChallenge::ParseChallenge(const std::string& line) {
    Charset = GetHeaderParameter(line, "charset=");
    Realm = GetHeaderParameter(line, "realm=");
    Domain = GetHeaderParameter(line, "domain=");
    Nonce = GetHeaderParameter(line, "nonce=");
    Opaque = GetHeaderParameter(line, "opaque=");
    Stale = SameText(GetHeaderParameter(line, "stale="), "true");
    Algorithm = GetHeaderParameter(line, "algorithm=");
    Qop = GetHeaderParameter(line, "qop=");
    UserName = GetHeaderParameter(line, "username=");
    Uri = GetHeaderParameter(line, "uri=");
    ClientNonce = GetHeaderParameter(line, "cnonce=");
    NonceCount = ParseNonceCount(GetHeaderParameter(line, "nc="));
    Response = GetHeaderParameter(line, "response=");
}

std::string TnvDigestChallenge::NonceCountText() const {
    // The count 1 becomes "00000001". The hash and the credentials both use this text, so they
    // agree.
    return Format("%08X", static_cast<unsigned>(NonceCount));
}

// Needs Method, Uri, UserName and the nonce fields set beforehand. Cleared first, Response stays
// empty when the user name is missing, the algorithm is neither MD5 nor MD5-sess, or the offered
// options lack "auth".
void TnvDigestChallenge::ComputeResponse(const std::string& password) {
    Response.clear();
    if (UserName.empty()) return;
    std::string a1;
    if (Algorithm.empty() || SameText(Algorithm, "md5"))
        a1 = UserName + ":" + Realm + ":" + password;
    else if (SameText(Algorithm, "md5-sess"))
        a1 = GetMD5Hash(UserName + ":" + Realm + ":" + password) + ":" + Nonce + ":" + ClientNonce;
    else
        return;

    // Only the "auth" option is supported; with none offered the RFC 2069 form applies.
    if (!Qop.empty()) {
        if (!OffersAuth(Qop)) return;
        // Narrows the offered list to the chosen option, because the same value is hashed below
        // and sent by BuildCredentials.
        Qop = "auth";
    }
    const std::string a2 = Method + ":" + Uri;

    const std::string ha1 = GetMD5Hash(a1);
    const std::string ha2 = GetMD5Hash(a2);
    Response = Qop.empty() ? GetMD5Hash(ha1 + ":" + Nonce + ":" + ha2)
                           : GetMD5Hash(ha1 + ":" + Nonce + ":" + NonceCountText() + ":" +
                                        ClientNonce + ":" + Qop + ":" + ha2);
}

std::string TnvDigestChallenge::BuildCredentials() const {
    std::string text;
    auto add = [&text](const char* name, const std::string& value, bool quoted = true) {
        // Empty values are left out entirely, such as an opaque the challenge did not carry.
        if (value.empty()) return;
        text += name;
        text += quoted ? "=\"" + value + "\", " : "=" + value + ", ";
    };
    add("username", UserName);
    add("realm", Realm);
    if (!Qop.empty()) {
        add("qop", Qop);
        add("algorithm", Algorithm);
    }
    add("uri", Uri);
    add("nonce", Nonce);
    if (!Qop.empty()) {
        add("nc", NonceCountText(), false);
        add("cnonce", ClientNonce);
    }
    add("opaque", Opaque);
    add("response", Response);
    // Drops the ", " that every added pair ends with.
    if (!text.empty()) text.resize(text.size() - 2);
    return "Digest " + text;
}

void TnvHttpDigestAuthorization::Authorize(const TnvUrlParser& url, const std::string& method,
                                           const std::string& userName,
                                           const std::string& password,
                                           const TStringList& challenges, std::int32_t) {
    const std::string line = FindChallenge(challenges, "digest");
    if (line.empty() || userName.empty()) {
        SetCredentials("");
        return;
    }
    TnvDigestChallenge digest;
    // Parsing comes first because it assigns the user name, URI, client nonce and count too, which
    // the lines below replace.
    digest.ParseChallenge(line);
    // The client nonce is the client's own choice: a nonce or count in the challenge is ignored.
    digest.ClientNonce = digest.Qop.empty() ? std::string() : GenerateClientNonce();
    // Each call makes a new client nonce, so its count starts at 1.
    digest.NonceCount = digest.Qop.empty() ? 0 : 1;
    digest.Method = method;
    digest.UserName = userName;
    digest.Uri = url.RequestUri();
    digest.ComputeResponse(password);
    SetCredentials(digest.Response.empty() ? std::string() : digest.BuildCredentials());
}

// Joins "ab", the local clock fields and two tick values in hexadecimal. Padding keeps the usual
// length at 32 characters: 2 + 5 * 2 + 4 + 8 + 8. Minute 30, for example, appears as "1e".
std::string GenerateClientNonce() {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    const TDateTime now = Now();
    DecodeDate(now, year, month, day);
    DecodeTime(now, hour, minute, second, millisecond);
    const std::uint32_t tick = GetTickCount();
    const std::uint32_t secondTick = GetTickCount() + 1;
    return Format("ab%02x%02x%02x%02x%02x%04x%08x%08x", month, day, hour, minute, second,
                  millisecond, tick, secondTick);
}

}  // namespace nv
