/*
 * Turns the authentication challenges of a server into the credentials text for the next request,
 * for Basic, Digest, and Negotiate or NTLM. Each Authorize picks its challenge line with
 * FindChallenge and leaves the credentials empty when it has no answer. Basic and Digest finish in
 * one call; Negotiate and NTLM exchange tokens over several, so a session per connection id is
 * kept under a lock until its handshake ends. A static initializer registers one object per scheme
 * for the whole process, so the credentials an object holds are those of its latest call.
 */
#include "http/nvHttpAuth.h"

#include <charconv>
#include <mutex>

#include "http/nvCryptUtils.h"
#include "http/nvEncoder.h"
#include "http/nvSspiAuth.h"
#include "http/nvUtils.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/Format.h"
#include "platform/Stream.h"
#include "transfer/nvUrlParser.h"

namespace nv {

// --- TnvHttpAuthorization ----------------------------------------------------------------

std::string TnvHttpAuthorization::FindChallenge(const TStringList& challenges,
                                                const std::string& scheme) {
    // Case is ignored and the scheme may stand anywhere in the line. The first match is returned
    // in its own case, because Base64 tokens and nonces in it are case-sensitive.
    const std::string wanted = LowerCase(scheme);
    for (int i = 0; i < challenges.Count(); ++i)
        if (LowerCase(challenges[i]).find(wanted) != std::string::npos) return challenges[i];
    return std::string();
}

void TnvHttpAuthorization::SetCredentials(const std::string& value) {
    if (credentials_ != value) credentials_ = value;
}

void TnvHttpAuthorization::SetNeedsNewConnection(bool value) { needsNewConnection_ = value; }

// --- Basic -------------------------------------------------------------------------------

void TnvHttpBasicAuthorization::Authorize(const TnvUrlParser&, const std::string&,
                                          const std::string& userName,
                                          const std::string& password,
                                          const TStringList& challenges, std::int32_t) {
    if (FindChallenge(challenges, "basic").empty()) {
        SetCredentials("");
        return;
    }
    SetNeedsNewConnection(true);
    if (userName.empty() && password.empty()) {
        SetCredentials("");
        return;
    }
    // A password without a user name goes out alone, with no colon; "ann" with "x" gives "ann:x"
    // before encoding.
    const std::string pair = userName.empty() ? password : userName + ":" + password;
    SetCredentials("Basic " + TnvEncoder::EncodeText(pair, cmBase64));
}

// --- Digest ------------------------------------------------------------------------------

namespace {

// "nc" is hexadecimal; anything else reads as 0.
std::int32_t ParseNonceCount(const std::string& text) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // The whole text has to be consumed: "0000000a" gives 10, while an empty text, "0x1" or a
    // value over 32 bits gives 0.
    const auto [stop, error] = std::from_chars(text.data(), end, value, 16);
    return error == std::errc() && stop == end ? static_cast<std::int32_t>(value) : 0;
}

// Whether the comma-separated options of `qop` include "auth".
bool OffersAuth(const std::string& qop) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = qop.find(',', start);
        // Comparing whole trimmed options keeps "auth-int" from passing as "auth". For the last
        // option the length is larger than what remains, and substr stops at the end of the text.
        if (SameText(Trim(qop.substr(start, comma - start)), "auth")) return true;
        if (comma == std::string::npos) return false;
        start = comma + 1;
    }
}

}  // namespace

// Replaces the fields it reads, so Authorize sets its own user name, URI, client nonce and count
// only afterwards. Method does not come from the line.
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
    return Format("%08X", static_cast<unsigned>(NonceCount));
}

// Needs Method, UserName and Uri in place first, and with a qop also ClientNonce and NonceCount.
// An empty Response is the sign of failure: no user name, an algorithm such as "SHA-256", or a qop
// without "auth". Authorize then leaves the credentials empty.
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
        // Narrowed to the option in use, because the hash below and BuildCredentials must carry
        // the same qop; "auth,auth-int" becomes "auth".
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
    // Empty values are left out altogether. Each entry ends in a comma and a space, which is why
    // the last two characters are cut once all are added.
    auto add = [&text](const char* name, const std::string& value, bool quoted = true) {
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
    digest.ParseChallenge(line);
    // The client nonce is the client's own choice: a nonce or count in the challenge is ignored.
    digest.ClientNonce = digest.Qop.empty() ? std::string() : GenerateClientNonce();
    // A new client nonce is made for each answer that has a qop, so the count starts again at 1
    // and is sent as 00000001.
    digest.NonceCount = digest.Qop.empty() ? 0 : 1;
    digest.Method = method;
    digest.UserName = userName;
    digest.Uri = url.RequestUri();
    digest.ComputeResponse(password);
    SetCredentials(digest.Response.empty() ? std::string() : digest.BuildCredentials());
}

// Joins "ab", five two-digit fields, four digits of milliseconds and two eight-digit tick counts
// into 32 hexadecimal characters (2 + 10 + 4 + 16). December 31 starts as "ab0c1f".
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

// --- Negotiate / NTLM --------------------------------------------------------------------

TnvHttpNtlmAuthorization::TnvHttpNtlmAuthorization() = default;

TnvHttpNtlmAuthorization::~TnvHttpNtlmAuthorization() {
    std::lock_guard guard(lock_);
    sessions_.clear();
}

int TnvHttpNtlmAuthorization::SessionCount() {
    std::lock_guard guard(lock_);
    return static_cast<int>(sessions_.size());
}

// Negotiate is preferred; NTLM is tried only when no line offers it. The lock is held until the
// new credentials are set, so steps of different connections run one after another.
void TnvHttpNtlmAuthorization::Authorize(const TnvUrlParser& url, const std::string&,
                                         const std::string& userName,
                                         const std::string& password,
                                         const TStringList& challenges,
                                         std::int32_t connectionId) {
    std::string scheme = "Negotiate";
    std::string line = FindChallenge(challenges, scheme);
    if (line.empty()) {
        scheme = "NTLM";
        line = FindChallenge(challenges, scheme);
    }
    std::lock_guard guard(lock_);
    // Cleared first, so that a step that raises leaves nothing that could be sent.
    SetCredentials("");
    if (line.empty()) return;

    // The server's next token continues the handshake begun on the same connection, so the session
    // is looked up by connection id. A new entry starts as a null pointer and is filled here.
    auto& session = sessions_[connectionId];
    if (!session) session = std::make_unique<TnvNtAuthClientSspi>();
    std::string value;
    if (RunStep(*session, scheme, line, url, userName, password, value))
        sessions_.erase(connectionId);
    SetCredentials(value);
}

// Runs one step and returns true when the session is no longer needed. The value stays empty when
// there is no token to send.
bool TnvHttpNtlmAuthorization::RunStep(TnvNtAuthClientSspi& session, const std::string& scheme,
                                       const std::string& line, const TnvUrlParser& url,
                                       const std::string& userName,
                                       const std::string& password, std::string& value) {
    value.clear();
    const std::string challenge = Trim(line);
    // FindChallenge also accepts the scheme name in the middle of a line, but the token can be cut
    // out by length only when the line begins with it. Other lines end the session without an
    // answer.
    if (UpperCase(challenge).rfind(UpperCase(scheme), 0) != 0) return true;
    const std::string serverToken = Trim(challenge.substr(scheme.size()));
    // An empty token starts a handshake, which has to run on one fresh connection.
    SetNeedsNewConnection(serverToken.empty());

    TMemoryStream token;
    if (!serverToken.empty()) {
        TnvEncoder decoder;
        decoder.SetEncodeMethod(cmBase64);
        decoder.DecodeString(serverToken, token);
        // The same stream serves both directions: rewound, it gives the server's token to
        // ProcessChallenge, and afterwards the client's token is taken from it.
        token.SetPosition(0);
    }
    std::unique_ptr<TnvAuthIdentity> identity;
    if (!userName.empty()) identity = std::make_unique<TnvAuthIdentity>(userName, password);
    const bool finished =
        session.ProcessChallenge(scheme, token, identity.get(), "HTTP/" + url.Host());
    const std::string clientToken = token.DataString();
    if (!clientToken.empty()) value = scheme + " " + TnvEncoder::EncodeText(clientToken, cmBase64);
    return finished;
}

// --- Registered schemes ------------------------------------------------------------------

std::vector<std::unique_ptr<TnvHttpAuthorization>>& TnvHttpAuthorizationManager::List() {
    // A local static is built on first use, so registration during static initialization works
    // whatever the order in which source files are initialized.
    static std::vector<std::unique_ptr<TnvHttpAuthorization>> authorizations;
    return authorizations;
}

void TnvHttpAuthorizationManager::RegisterAuthorization(
    std::unique_ptr<TnvHttpAuthorization> authorization) {
    if (authorization) List().push_back(std::move(authorization));
}

// Returns the live list, not a copy; a later registration can move its storage and invalidate
// iterators.
const std::vector<std::unique_ptr<TnvHttpAuthorization>>&
TnvHttpAuthorizationManager::Authorizations() {
    return List();
}

namespace {

const bool kSchemesRegistered = [] {
    TnvHttpAuthorizationManager::RegisterAuthorization(
        std::make_unique<TnvHttpBasicAuthorization>());
    TnvHttpAuthorizationManager::RegisterAuthorization(
        std::make_unique<TnvHttpDigestAuthorization>());
    TnvHttpAuthorizationManager::RegisterAuthorization(
        std::make_unique<TnvHttpNtlmAuthorization>());
    return true;
}();

}  // namespace

}  // namespace nv
