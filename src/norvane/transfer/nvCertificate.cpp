/*
 * Loads a client certificate and its key through OpenSSL and keeps certificates in lists. While
 * loading, each OpenSSL object sits in a guard that frees it if a later step throws; a
 * TnvCertificate takes both over once the key is found to match. Failures become exceptions that
 * carry OpenSSL's reason, read from its per-thread error queue. A list uses just one of its two
 * vectors, chosen by ownsObjects_.
 */
#include "norvane/transfer/nvCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

namespace {

// Each OpenSSL type has its own release function, hence a deleter for each; unique_ptr calls them
// only for pointers that are not null.
struct TBioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct TX509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct TKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using TBio = std::unique_ptr<BIO, TBioFree>;
using TX509 = std::unique_ptr<X509, TX509Free>;
using TKey = std::unique_ptr<EVP_PKEY, TKeyFree>;

// OpenSSL's reason for the latest failure, and a clean queue for the next call.
std::string TakeOpenSslReason() {
    // The newest entry is the one wanted; ERR_get_error would give the oldest.
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    // Codes without a registered text yield null, which becomes an empty reason.
    std::string text = reason ? reason : "";
    ERR_clear_error();
    return text;
}

[[noreturn]] void RefuseFile(const char* what, const std::string& file) {
    const std::string reason = TakeOpenSslReason();
    throw Exception(Format("Cannot read the %s from \"%s\"%s%s", what, file.c_str(),
                           reason.empty() ? "" : ": ", reason.c_str()));
}

// Hands OpenSSL the caller's passphrase instead of prompting on a terminal.
int SupplyPassphrase(char* buffer, int size, int /*writing*/, void* passphrase) {
    const auto& text = *static_cast<const std::string*>(passphrase);
    // A passphrase that does not fit is not cut short, as a part of it would be a different
    // passphrase. The buffer gets no closing zero; the returned length tells OpenSSL where it
    // ends.
    if (text.size() > static_cast<std::size_t>(size)) return 0;
    std::memcpy(buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

// Never returns null: RefuseFile throws.
TBio OpenFile(const char* what, const std::string& file) {
    TBio bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) RefuseFile(what, file);
    return bio;
}

}  // namespace

TnvCertificate::TnvCertificate(x509_st* certificate, evp_pkey_st* privateKey)
    : certificate_(certificate), privateKey_(privateKey) {}

TnvCertificate::~TnvCertificate() {
    // Both release functions accept null, so a missing private key needs no test.
    X509_free(certificate_);
    EVP_PKEY_free(privateKey_);
}

std::unique_ptr<TnvCertificate> TnvCertificate::LoadFromPemFiles(const std::string& certificateFile,
                                                                 const std::string& keyFile,
                                                                 const std::string& passphrase) {
    // Drops errors left by earlier calls on this thread, which could otherwise be reported as the
    // reason here.
    ERR_clear_error();
    TX509 certificate;
    {
        TBio bio = OpenFile("certificate", certificateFile);
        certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, SupplyPassphrase,
                                            const_cast<std::string*>(&passphrase)));
        if (!certificate) RefuseFile("certificate", certificateFile);
    }
    // The certificate's file is opened anew and read from its start. The PEM reader skips blocks
    // of other kinds, so the key may stand before or after the certificate.
    const std::string& keySource = keyFile.empty() ? certificateFile : keyFile;
    TKey key;
    {
        TBio bio = OpenFile("private key", keySource);
        key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, SupplyPassphrase,
                                          const_cast<std::string*>(&passphrase)));
        if (!key) RefuseFile("private key", keySource);
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        // A mismatch leaves entries in the queue that a later OpenSSL call on this thread could
        // take for its own.
        ERR_clear_error();
        throw Exception(Format("The private key in \"%s\" does not belong to the certificate in \"%s\"",
                               keySource.c_str(), certificateFile.c_str()));
    }
    return std::make_unique<TnvCertificate>(certificate.release(), key.release());
}

void TnvCertificateList::Add(std::unique_ptr<TnvCertificate> certificate) {
    // When this throws, the certificate passed in is freed with the parameter.
    if (!ownsObjects_) throw EListError("The certificate list does not own its certificates");
    if (certificate) owned_.push_back(std::move(certificate));
}

void TnvCertificateList::AddReference(TnvCertificate* certificate) {
    if (ownsObjects_) throw EListError("The certificate list owns its certificates");
    // Null is skipped without an error, so Count does not grow.
    if (certificate) referenced_.push_back(certificate);
}

void TnvCertificateList::Clear() {
    referenced_.clear();
    std::vector<std::unique_ptr<TnvCertificate>> owned;
    // The list is already empty while its certificates are being freed. They are reset one by one
    // because a vector's destructor promises no order.
    owned.swap(owned_);
    for (auto& certificate : owned) certificate.reset();  // first to last
}

TnvCertificate* TnvCertificateList::Items(int index) const {
    // Negative values are refused before the cast, which would turn them into huge positions.
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    const auto at = static_cast<std::size_t>(index);
    return ownsObjects_ ? owned_[at].get() : referenced_[at];
}

}  // namespace nv
