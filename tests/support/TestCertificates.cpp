/*
 * Generates a small test PKI with OpenSSL and stores it as PEM files. The constructor first makes
 * a self-signed CA, then runs each Profile through MakeCertificate and WritePem to get a
 * certificate and key pair, each variant departing from the valid server certificate in a chosen
 * respect. Shared builds the set on first use, and Server maps a CertificateKind to its files.
 * Failures caught by Check surface as std::runtime_error.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace nv::test {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// In seconds, as X509_gmtime_adj expects; 3650 * kDay is 315,360,000, which fits even a 32-bit
// long.
constexpr long kDay = 24 * 60 * 60;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("making the test certificates: ") + what);
}

KeyPtr NewKey() {
    KeyPtr key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Check(key != nullptr, "key generation");
    return key;
}

// What one certificate says about itself; the issuer is given separately.
struct Profile {
    const char* commonName;
    const char* subjectAltName;  // nullptr for none
    // nullptr leaves the extension out, as for the CA.
    const char* extendedKeyUsage;
    bool isCa;
    // Negative offsets lie in the past: -30 * kDay to -kDay is a certificate that ran out
    // yesterday.
    long validFrom;  // seconds from now
    long validTo;
};

void AddExtension(X509* cert, X509V3_CTX* context, int nid, const char* value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
    Check(extension != nullptr, "an extension");
    // X509_add_ext stores a copy, so the extension is freed here whatever the result, before Check
    // can throw.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    Check(added == 1, "adding an extension");
}

// Signs with issuerKey as issuer (nullptr issuer: the certificate signs itself).
CertPtr MakeCertificate(const Profile& profile, long serial, EVP_PKEY* key, X509* issuer,
                        EVP_PKEY* issuerKey) {
    CertPtr cert(X509_new(), X509_free);
    Check(cert != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.validTo);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("nv tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(profile.commonName), -1, -1, 0);
    // The subject must be complete by now: a self-signed certificate copies its own subject as
    // issuer name.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    X509V3_CTX context;
    // Extensions are computed from these two certificates: "hash" digests the subject's public
    // key, so the key has to be set earlier, and "keyid:always" copies the issuer's subject key
    // identifier, which the CA gained when it passed through here.
    X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
    AddExtension(cert.get(), &context, NID_basic_constraints,
                 profile.isCa ? "critical,CA:TRUE" : "critical,CA:FALSE");
    AddExtension(cert.get(), &context, NID_key_usage,
                 profile.isCa ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    if (profile.extendedKeyUsage) {
        AddExtension(cert.get(), &context, NID_ext_key_usage, profile.extendedKeyUsage);
    }
    AddExtension(cert.get(), &context, NID_subject_key_identifier, "hash");
    if (issuer) AddExtension(cert.get(), &context, NID_authority_key_identifier, "keyid:always");
    if (profile.subjectAltName) {
        AddExtension(cert.get(), &context, NID_subject_alt_name, profile.subjectAltName);
    }
    // Signing comes last because the signature covers every field and extension above. X509_sign
    // returns the signature's size, or 0 on failure.
    Check(X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) > 0, "signing");
    return cert;
}

// Writes the certificate when cert is given, otherwise the private key, unencrypted.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    Check(file != nullptr, "opening a PEM file");
    const bool written = cert ? PEM_write_X509(file, cert) == 1
                              : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose stands first so that the file is closed even after a failed write; it also reports
    // errors in flushing buffered data.
    Check(std::fclose(file) == 0 && written, "writing a PEM file");
}

}  // namespace

const TestCertificates& TestCertificates::Shared() {
    // Initialised once even when several threads arrive together; if the constructor throws, the
    // next call tries again.
    static const TestCertificates certificates;
    return certificates;
}

TestCertificates::TestCertificates() {
    const char* kLoopbackNames = "IP:127.0.0.1,DNS:localhost";
    const KeyPtr caKey = NewKey();
    // The CA takes 1 and make increments before use, so the certificates run from 2 (server) to 7
    // (client).
    long serial = 1;
    const CertPtr ca = MakeCertificate({"nv test CA", nullptr, nullptr, true, -kDay, 3650 * kDay},
                                       serial, caKey.get(), nullptr, nullptr);
    caFile_ = folder_.File("ca.pem");
    WritePem(caFile_, ca.get(), nullptr);

    // Each certificate gets its own key, written next to it.
    const auto make = [&](const char* fileName, const Profile& profile, bool signedByCa) {
        const KeyPtr key = NewKey();
        // The CA key is passed in both cases, but without an issuer MakeCertificate signs with the
        // certificate's own key.
        const CertPtr cert = MakeCertificate(profile, ++serial, key.get(),
                                             signedByCa ? ca.get() : nullptr, caKey.get());
        CertificateFiles files{folder_.File(std::string(fileName) + ".pem"),
                               folder_.File(std::string(fileName) + "-key.pem")};
        WritePem(files.Certificate, cert.get(), nullptr);
        WritePem(files.Key, nullptr, key.get());
        return files;
    };
    valid_ = make("server", {"localhost", kLoopbackNames, "serverAuth", false, -kDay, 3650 * kDay}, true);
    // Names, usage and issuer match valid_, leaving the dates as the reason to reject it.
    expired_ = make("expired", {"localhost", kLoopbackNames, "serverAuth", false, -30 * kDay, -kDay}, true);
    otherName_ = make("other-name",
                      {"other.example", "DNS:other.example", "serverAuth", false, -kDay, 3650 * kDay}, true);
    selfSigned_ = make("self-signed",
                       {"localhost", kLoopbackNames, "serverAuth", false, -kDay, 3650 * kDay}, false);
    // Correct names, dates and issuer, but the extended usage is for clients, so a server
    // presenting it fails the purpose check.
    wrongUsage_ = make("wrong-usage", {"localhost", kLoopbackNames, "clientAuth", false, -kDay, 3650 * kDay}, true);
    client_ = make("client", {"nv test client", nullptr, "clientAuth", false, -kDay, 3650 * kDay}, true);
}

const CertificateFiles& TestCertificates::Server(CertificateKind kind) const {
    switch (kind) {
        case CertificateKind::Valid: return valid_;
        case CertificateKind::Expired: return expired_;
        case CertificateKind::OtherName: return otherName_;
        case CertificateKind::SelfSigned: return selfSigned_;
        case CertificateKind::WrongUsage: return wrongUsage_;
    }
    // Reached only by a value outside the cases above.
    return valid_;
}

}  // namespace nv::test
