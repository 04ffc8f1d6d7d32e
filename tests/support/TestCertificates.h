#pragma once

#include <string>

#include "support/TempFolder.h"

namespace nv::test {

// The server certificates the tests present, each with a single fault (or none).
enum class CertificateKind {
    Valid,       // for 127.0.0.1 and localhost (subjectAltName IP and DNS), signed by the test CA
    Expired,     // as Valid, but its validity ended yesterday
    OtherName,   // signed by the test CA for "other.example" only
    SelfSigned,  // for 127.0.0.1 and localhost, signed by itself (unknown to every CA file)
    WrongUsage,  // as Valid, but meant for client authentication only (extendedKeyUsage clientAuth)
};

// A certificate and its private key, each a PEM file.
struct CertificateFiles {
    std::string Certificate;
    std::string Key;
};

// A test CA and certificates signed by it, made at run time in a temporary folder with the
// OpenSSL API (EC P-256 keys, SHA-256 signatures). Made once per test process; the folder goes
// when the process ends.
class TestCertificates {
public:
    // The process's shared set, made on first use (thread-safe). Raises std::runtime_error when
    // OpenSSL cannot make them.
    static const TestCertificates& Shared();

    // The test CA's certificate: the CA file a client trusts.
    const std::string& CaFile() const { return caFile_; }
    const CertificateFiles& Server(CertificateKind kind) const;
    // A client certificate (subject CN "nv test client", clientAuth) signed by the test CA.
    const CertificateFiles& Client() const { return client_; }

private:
    TestCertificates();

    TempFolder folder_;
    std::string caFile_;
    CertificateFiles valid_, expired_, otherName_, selfSigned_, wrongUsage_, client_;
};

}  // namespace nv::test
