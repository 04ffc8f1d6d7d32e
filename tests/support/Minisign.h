#pragma once

#include <string>

namespace nv::test {

// A minisign key pair made at run time in a folder by the real minisign program (no password),
// and signatures made with it. Nothing secret lives in the source tree.
class MinisignKey {
public:
    // Makes the pair in folder ("minisign.pub", "minisign.key"); Valid() is false when the
    // program is missing or failed.
    explicit MinisignKey(const std::string& folder);

    bool Valid() const { return valid_; }
    const std::string& PublicKeyFile() const { return publicKeyFile_; }
    // The whole public key file, and its base64 line alone.
    std::string PublicKeyText() const;
    std::string PublicKeyLine() const;
    // Signs file into file + ".minisig" (or into signatureFile when given): legacy selects the
    // "Ed" form, otherwise the prehashed "ED" form. False when minisign failed.
    bool Sign(const std::string& file, bool legacy = false, const std::string& trustedComment = "",
              const std::string& signatureFile = "") const;

private:
    std::string publicKeyFile_;
    std::string secretKeyFile_;
    bool valid_ = false;
};

// Whether the minisign program is installed.
bool HaveMinisign();

}  // namespace nv::test
