#include "norvane/http/nvHttpAuthorization.h"

#include "norvane/platform/Format.h"

namespace nv {

std::string TnvHttpAuthorization::FindChallenge(const TStringList& challenges,
                                                const std::string& scheme) {
    const std::string wanted = LowerCase(scheme);
    for (int i = 0; i < challenges.Count(); ++i)
        if (LowerCase(challenges[i]).find(wanted) != std::string::npos) return challenges[i];
    return std::string();
}

void TnvHttpAuthorization::SetCredentials(const std::string& value) {
    if (credentials_ != value) credentials_ = value;
}

void TnvHttpAuthorization::SetNeedsNewConnection(bool value) { needsNewConnection_ = value; }

}  // namespace nv
