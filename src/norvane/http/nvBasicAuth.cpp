/*
 * Answers a Basic challenge with credentials made from the user name and password, and sets empty
 * credentials when there is no such challenge or nothing to send.
 */
#include "norvane/http/nvBasicAuth.h"

#include "norvane/http/nvEncoder.h"

namespace nv {

void TnvHttpBasicAuthorization::Authorize(const TnvUrlParser&, const std::string&,
                                          const std::string& userName,
                                          const std::string& password,
                                          const TStringList& challenges, std::int32_t) {
    if (FindChallenge(challenges, "basic").empty()) {
        SetCredentials("");
        return;
    }
    // Raised before the names are checked, so a Basic challenge sets it even without credentials.
    SetNeedsNewConnection(true);
    if (userName.empty() && password.empty()) {
        SetCredentials("");
        return;
    }
    const std::string pair = userName.empty() ? password : userName + ":" + password;
    SetCredentials("Basic " + TnvEncoder::EncodeText(pair, cmBase64));
}

}  // namespace nv
