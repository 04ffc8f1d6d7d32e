#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "norvane/platform/nvExport.h"

// OpenSSL's certificate and key records (X509, EVP_PKEY).
struct x509_st;
struct evp_pkey_st;

namespace nv {

class TComponent;

// Server certificate problems that a transfer may be told to ignore.
enum TnvCertificateVerifyFlag : std::uint8_t {
    cfIgnoreCommonNameInvalid,  // the name does not match the host
    cfIgnoreDateInvalid,        // expired or not yet valid
    cfIgnoreUnknownAuthority,   // issued by an authority that is not trusted
    cfIgnoreRevocation,         // revocation not checked
    cfIgnoreWrongUsage          // not meant for server authentication
};

// A set of TnvCertificateVerifyFlag, stored as one byte (bit n for the flag of value n).
class NV_EXPORT TnvCertificateVerifyFlags {
public:
    constexpr TnvCertificateVerifyFlags() = default;
    constexpr TnvCertificateVerifyFlags(std::initializer_list<TnvCertificateVerifyFlag> flags) {
        for (auto flag : flags) Include(flag);
    }
    // Bits above the last flag are dropped.
    static constexpr TnvCertificateVerifyFlags FromByte(std::uint8_t bits) {
        TnvCertificateVerifyFlags flags;
        flags.bits_ = bits & kAllBits;
        return flags;
    }

    constexpr std::uint8_t ToByte() const { return bits_; }
    constexpr bool Empty() const { return bits_ == 0; }
    constexpr bool Contains(TnvCertificateVerifyFlag flag) const { return (bits_ & Bit(flag)) != 0; }
    constexpr void Include(TnvCertificateVerifyFlag flag) { bits_ |= Bit(flag); }
    constexpr void Exclude(TnvCertificateVerifyFlag flag) { bits_ &= static_cast<std::uint8_t>(~Bit(flag)); }

    friend constexpr bool operator==(TnvCertificateVerifyFlags, TnvCertificateVerifyFlags) = default;

private:
    static constexpr std::uint8_t kAllBits = (1u << (cfIgnoreWrongUsage + 1)) - 1;
    static constexpr std::uint8_t Bit(TnvCertificateVerifyFlag flag) {
        return flag <= cfIgnoreWrongUsage ? static_cast<std::uint8_t>(1u << flag) : 0;
    }

    std::uint8_t bits_ = 0;
};

// A client certificate with its private key, owned: both are released once, with the object.
class NV_EXPORT TnvCertificate {
public:
    // Takes over one reference of each; `privateKey` may be null.
    TnvCertificate(x509_st* certificate, evp_pkey_st* privateKey);
    ~TnvCertificate();
    TnvCertificate(const TnvCertificate&) = delete;
    TnvCertificate& operator=(const TnvCertificate&) = delete;

    // Reads a PEM certificate and its PEM private key; `keyFile` empty: the key follows the
    // certificate in `certificateFile`. An encrypted key is opened with `passphrase` (never
    // prompted for). Raises nv::Exception naming the file and the reason when a file cannot be
    // read, holds no certificate or key, or the key does not belong to the certificate.
    static std::unique_ptr<TnvCertificate> LoadFromPemFiles(const std::string& certificateFile,
                                                            const std::string& keyFile,
                                                            const std::string& passphrase = {});

    // What the TLS client is given; valid while this object lives.
    x509_st* Context() const { return certificate_; }
    evp_pkey_st* PrivateKey() const { return privateKey_; }

private:
    x509_st* certificate_;
    evp_pkey_st* privateKey_;
};

// An ordered list of certificates that owns them or only refers to them, as fixed when it is
// made.
class NV_EXPORT TnvCertificateList {
public:
    explicit TnvCertificateList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
    ~TnvCertificateList() { Clear(); }
    TnvCertificateList(const TnvCertificateList&) = delete;
    TnvCertificateList& operator=(const TnvCertificateList&) = delete;

    bool OwnsObjects() const { return ownsObjects_; }

    // Owning lists only (EListError otherwise): the list takes the certificate over.
    void Add(std::unique_ptr<TnvCertificate> certificate);
    // Lists that do not own only (EListError otherwise): the caller keeps the certificate alive
    // while it is listed.
    void AddReference(TnvCertificate* certificate);

    // Frees the certificates, first to last, when the list owns them; empties the list.
    void Clear();
    int Count() const { return static_cast<int>(ownsObjects_ ? owned_.size() : referenced_.size()); }
    // 0-based; EListError out of range.
    TnvCertificate* Items(int index) const;

private:
    bool ownsObjects_;
    std::vector<std::unique_ptr<TnvCertificate>> owned_;  // an owning list's certificates
    std::vector<TnvCertificate*> referenced_;            // the others
};

// Raised when a server asks for a client certificate, on the thread that created the transfer
// while the transfer waits. `certificate` starts null; the handler may point it at a certificate
// it keeps owning and that outlives the request. `extraCertificates` does not own its items.
// Setting `handled` sends the request again with the returned certificate, or with none when it
// stayed null; leaving it false lets the request fail.
template <class TSender>
using TnvGetCertificateEventOf =
    std::function<void(TSender& sender, TnvCertificate*& certificate,
                       TnvCertificateList& extraCertificates, bool& handled)>;
// The controls' form, whose sender is the control.
using TnvGetCertificateEvent = TnvGetCertificateEventOf<TComponent>;

}  // namespace nv
