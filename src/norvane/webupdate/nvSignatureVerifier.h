#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "norvane/platform/nvExport.h"

namespace nv {

// Checks files signed in the minisign format, so that publishers sign with that program:
// "minisign -Sm webupdate.xml" writes "webupdate.xml.minisig". Both of its signature algorithms
// are accepted: "Ed" (Ed25519 over the file) and "ED" (Ed25519 over the file's BLAKE2b-512 hash).
// The key id of the signature must be the key's, and the trusted comment must carry a valid
// global signature (Ed25519 over the signature and the comment), so that it cannot be swapped.
class NV_EXPORT TnvSignatureVerifier {
public:
    // Reads a public key: the text of a minisign public key file, or only its base64 line.
    // Returns false, with a readable reason in error and the previous key kept, for any other text.
    bool SetPublicKey(const std::string& text, std::string& error);
    bool HasKey() const { return hasKey_; }
    // The key id as minisign shows it: 16 upper-case hexadecimal digits.
    std::string KeyId() const;

    // Whether signatureText (the content of a ".minisig" file) is a valid signature of data by the
    // key. On failure error says why; on success trustedComment holds the signed comment.
    bool Verify(const std::string& data, const std::string& signatureText, std::string& error,
                std::string& trustedComment) const;
    bool Verify(const std::string& data, const std::string& signatureText, std::string& error) const {
        std::string trustedComment;
        return Verify(data, signatureText, error, trustedComment);
    }

private:
    bool hasKey_ = false;
    std::array<std::uint8_t, 8> keyId_{};
    std::array<std::uint8_t, 32> publicKey_{};
};

// What reading a public key file found.
enum class TnvKeyFileStatus { Read, Unreadable, NotAKey };

// Reads a minisign public key file (the whole ".pub" file or its base64 line) into keyText; for
// any status but Read, error says why in a sentence that names the file.
NV_EXPORT TnvKeyFileStatus ReadPublicKeyFile(const std::string& path, std::string& keyText, std::string& error);

// The key id of minisign's display form for its eight stored bytes (stored least significant first).
NV_EXPORT std::string FormatKeyId(const std::uint8_t* keyId);

}  // namespace nv
