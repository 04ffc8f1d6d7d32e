/*
 * Checks minisign signatures with OpenSSL's Ed25519. SetPublicKey decodes the key text and stores
 * the key and its id, which Verify needs before it can accept anything. Verify splits the
 * signature text into its four lines, compares the key ids, checks the signature over the data or
 * its hash, and last the global signature over the trusted comment. Each step that fails sets
 * error and ends the check, and the comment is handed out only after both signatures match.
 * ReadPublicKeyFile runs a file's text through the same parser.
 */
#include "norvane/webupdate/nvSignatureVerifier.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "norvane/platform/Format.h"
#include "norvane/platform/Hex.h"

namespace nv {

namespace {

// The decoded key is algorithm, key id and key, 2 + 8 + 32 = 42 bytes; the decoded signature is
// algorithm, key id and signature, 2 + 8 + 64 = 74 bytes.
constexpr std::size_t kAlgorithmSize = 2;
constexpr std::size_t kKeyIdSize = 8;
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;
const char kUntrustedPrefix[] = "untrusted comment:";
// The space at the end belongs to the prefix: the signed comment begins right after it, and one
// character more or less would make the global signature fail.
const char kTrustedPrefix[] = "trusted comment: ";

// Strict base64: whole groups of four, padding only at the end. False for anything else.
bool DecodeBase64(const std::string& text, std::vector<std::uint8_t>& bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    // EVP_DecodeBlock writes three bytes for each group of four characters, padding included, so
    // the buffer needs the full size at first.
    bytes.assign(text.size() / 4 * 3, 0);
    const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return false;
    // The decoder counts padding as zero bytes. "Zg==" gives a length of 3 and a padding of 2,
    // which leaves the one real byte.
    std::size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    // The first "=" must lie within the padding counted above. Without any "=", find gives npos,
    // which is not below the size, and the text passes.
    if (text.find('=') < text.size() - padding) return false;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return true;
}

// The text's lines without their line ends (LF or CR LF).
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // A last line without a line feed ends at the end of the text. A line feed at the very end
        // adds no empty line, because start then equals the size.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool VerifyEd25519(const std::uint8_t* publicKey, const std::uint8_t* signature, const void* message,
                   std::size_t size) {
    // The unique_ptr frees the key on each return; it holds null when OpenSSL refuses the key.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey, kPublicKeySize), EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so no digest is named here, and the message must go in
    // whole through the one-shot EVP_DigestVerify.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a match: 0 is a mismatch and a negative value an error, which would count as
    // true if it were converted to bool.
    return EVP_DigestVerify(context.get(), signature, kSignatureSize, static_cast<const unsigned char*>(message),
                            size) == 1;
}

bool Blake2b512(const std::string& data, std::uint8_t (&digest)[64]) {
    unsigned int size = 0;
    return EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) == 1 && size == 64;
}

}  // namespace

std::string FormatKeyId(const std::uint8_t* keyId) {
    std::string text;
    // Goes from the last byte to the first, since the id is stored least significant first: 01 02
    // 03 04 05 06 07 08 becomes "0807060504030201". The test comes before the decrement, so the
    // unsigned index stops after 0.
    for (std::size_t i = kKeyIdSize; i-- > 0;) AppendHexByte(text, keyId[i], THexCase::Upper);
    return text;
}

std::string TnvSignatureVerifier::KeyId() const { return hasKey_ ? FormatKeyId(keyId_.data()) : std::string(); }

bool TnvSignatureVerifier::SetPublicKey(const std::string& text, std::string& error) {
    // The first line that is no comment is the key; a key file has one comment line before it.
    std::string line;
    // Comment and blank lines are passed over. When no other line follows, line stays empty and is
    // refused below.
    for (const std::string& candidate : Lines(text)) {
        if (candidate.rfind(kUntrustedPrefix, 0) == 0) continue;
        line = Trim(candidate);
        if (!line.empty()) break;
    }
    std::vector<std::uint8_t> bytes;
    if (line.empty() || !DecodeBase64(line, bytes) || bytes.size() != kAlgorithmSize + kKeyIdSize + kPublicKeySize) {
        error = "The public key is not a minisign public key";
        return false;
    }
    if (bytes[0] != 'E' || bytes[1] != 'd') {
        error = "The public key is not an Ed25519 minisign key";
        return false;
    }
    // The members are written only after all the checks, so a refused text leaves the previous key
    // in use.
    std::memcpy(keyId_.data(), bytes.data() + kAlgorithmSize, kKeyIdSize);
    std::memcpy(publicKey_.data(), bytes.data() + kAlgorithmSize + kKeyIdSize, kPublicKeySize);
    hasKey_ = true;
    return true;
}

bool TnvSignatureVerifier::Verify(const std::string& data, const std::string& signatureText, std::string& error,
                                  std::string& trustedComment) const {
    // Cleared before the first check, so that no failure leaves an earlier comment with the
    // caller.
    trustedComment.clear();
    if (!hasKey_) {
        error = "No public key is set";
        return false;
    }
    // Four lines: untrusted comment, signature, trusted comment, global signature.
    const std::vector<std::string> lines = Lines(signatureText);
    // The count is tested first because the indexes below rely on it. Lines after the fourth are
    // ignored.
    if (lines.size() < 4 || lines[0].rfind(kUntrustedPrefix, 0) != 0 || lines[2].rfind(kTrustedPrefix, 0) != 0) {
        error = "The signature file is not in the minisign format";
        return false;
    }
    std::vector<std::uint8_t> signature;
    std::vector<std::uint8_t> globalSignature;
    if (!DecodeBase64(Trim(lines[1]), signature) ||
        signature.size() != kAlgorithmSize + kKeyIdSize + kSignatureSize ||
        !DecodeBase64(Trim(lines[3]), globalSignature) || globalSignature.size() != kSignatureSize) {
        error = "The signature file is not in the minisign format";
        return false;
    }
    // The case of the second letter picks the algorithm: "ED" signs the BLAKE2b-512 hash, "Ed" the
    // data itself.
    const bool prehashed = signature[0] == 'E' && signature[1] == 'D';
    if (!prehashed && !(signature[0] == 'E' && signature[1] == 'd')) {
        error = "The signature uses an unknown algorithm";
        return false;
    }
    const std::uint8_t* keyId = signature.data() + kAlgorithmSize;
    // Comparing the ids first gives a message that names both keys, where the signature check
    // could only say that nothing matches.
    if (std::memcmp(keyId, keyId_.data(), kKeyIdSize) != 0) {
        error = Format("The signature was made with another key (key id %s, expected %s)", FormatKeyId(keyId).c_str(),
                       KeyId().c_str());
        return false;
    }
    // Points into the signature vector, which must therefore stay unchanged until the global
    // signature has been checked.
    const std::uint8_t* ed25519 = keyId + kKeyIdSize;
    bool valid = false;
    if (prehashed) {
        std::uint8_t digest[64];
        valid = Blake2b512(data, digest) && VerifyEd25519(publicKey_.data(), ed25519, digest, sizeof digest);
    } else {
        valid = VerifyEd25519(publicKey_.data(), ed25519, data.data(), data.size());
    }
    if (!valid) {
        error = "The signature does not match the file: it was changed after signing";
        return false;
    }
    // The global signature covers the file's signature followed by the trusted comment.
    const std::string comment = lines[2].substr(sizeof kTrustedPrefix - 1);
    // Takes the 64 raw signature bytes without the algorithm and key id before them; the length is
    // given because the bytes may contain zeros.
    std::string signedComment(reinterpret_cast<const char*>(ed25519), kSignatureSize);
    signedComment += comment;
    if (!VerifyEd25519(publicKey_.data(), globalSignature.data(), signedComment.data(), signedComment.size())) {
        error = "The trusted comment of the signature was changed after signing";
        return false;
    }
    trustedComment = comment;
    return true;
}

TnvKeyFileStatus ReadPublicKeyFile(const std::string& path, std::string& keyText, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        error = "cannot read the public key file " + path;
        return TnvKeyFileStatus::Unreadable;
    }
    std::string reason;
    // A temporary verifier only tests the text. An empty file can be opened and so ends here as
    // NotAKey, not as Unreadable.
    if (!TnvSignatureVerifier().SetPublicKey(text.str(), reason)) {
        error = path + ": " + reason;
        return TnvKeyFileStatus::NotAKey;
    }
    // The whole text is kept, comment line included; SetPublicKey skips that line when the text is
    // given to it again.
    keyText = text.str();
    return TnvKeyFileStatus::Read;
}

}  // namespace nv
