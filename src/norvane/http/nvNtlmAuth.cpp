/*
 * Turns a server's Negotiate or NTLM challenge into the next credentials string. Authorize picks
 * the scheme, finds or creates the session kept for the connection id, and passes both to RunStep,
 * which decodes the server token, advances the session and encodes its answer. A session stays in
 * the table until a step reports it finished, so the same connection id has to be passed for the
 * whole handshake.
 */
#include "norvane/http/nvNtlmAuth.h"

#include <mutex>

#include "norvane/http/nvEncoder.h"
#include "norvane/http/nvSspiAuth.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/Stream.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {

TnvHttpNtlmAuthorization::TnvHttpNtlmAuthorization() = default;

TnvHttpNtlmAuthorization::~TnvHttpNtlmAuthorization() {
    std::lock_guard guard(lock_);
    sessions_.clear();
}

int TnvHttpNtlmAuthorization::SessionCount() {
    std::lock_guard guard(lock_);
    return static_cast<int>(sessions_.size());
}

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

    auto& session = sessions_[connectionId];
    if (!session) session = std::make_unique<TnvNtAuthClientSspi>();
    std::string value;
    // The erase destroys the object that `session` refers to, so nothing after this line may use
    // that reference.
    if (RunStep(*session, scheme, line, url, userName, password, value))
        sessions_.erase(connectionId);
    SetCredentials(value);
}

bool TnvHttpNtlmAuthorization::RunStep(TnvNtAuthClientSspi& session, const std::string& scheme,
                                       const std::string& line, const TnvUrlParser& url,
                                       const std::string& userName,
                                       const std::string& password, std::string& value) {
    value.clear();
    const std::string challenge = Trim(line);
    if (UpperCase(challenge).rfind(UpperCase(scheme), 0) != 0) return true;
    // With the scheme "NTLM", the line "NTLM abc=" leaves "abc=", while a bare "NTLM" leaves an
    // empty string.
    const std::string serverToken = Trim(challenge.substr(scheme.size()));
    // An empty token starts a handshake, which has to run on one fresh connection.
    SetNeedsNewConnection(serverToken.empty());

    TMemoryStream token;
    if (!serverToken.empty()) {
        TnvEncoder decoder;
        decoder.SetEncodeMethod(cmBase64);
        decoder.DecodeString(serverToken, token);
        token.SetPosition(0);
    }
    std::unique_ptr<TnvAuthIdentity> identity;
    if (!userName.empty()) identity = std::make_unique<TnvAuthIdentity>(userName, password);
    const bool finished =
        session.ProcessChallenge(scheme, token, identity.get(), "HTTP/" + url.Host());
    // One stream serves both directions: what it holds after the step is taken as the client's
    // token. If it is empty, `value` stays empty too.
    const std::string clientToken = token.DataString();
    if (!clientToken.empty()) value = scheme + " " + TnvEncoder::EncodeText(clientToken, cmBase64);
    return finished;
}

}  // namespace nv
