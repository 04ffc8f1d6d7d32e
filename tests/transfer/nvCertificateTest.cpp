#include "norvane/transfer/nvCertificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "norvane/platform/Exception.h"

namespace nv {
namespace {

TEST(nvCertificateTest, VerifyFlagsAreABitSetInOneByte) {
    TnvCertificateVerifyFlags flags;
    EXPECT_TRUE(flags.Empty());
    EXPECT_EQ(0, flags.ToByte());

    flags.Include(cfIgnoreCommonNameInvalid);
    flags.Include(cfIgnoreWrongUsage);
    // Common name is bit 0 and wrong usage bit 4, so together they give 0x01 + 0x10 = 0x11;
    // excluding the first leaves 0x10.
    EXPECT_EQ(0x11, flags.ToByte());
    EXPECT_TRUE(flags.Contains(cfIgnoreWrongUsage));
    EXPECT_FALSE(flags.Contains(cfIgnoreDateInvalid));
    flags.Exclude(cfIgnoreCommonNameInvalid);
    EXPECT_EQ(0x10, flags.ToByte());

    const TnvCertificateVerifyFlags all{cfIgnoreCommonNameInvalid, cfIgnoreDateInvalid,
                                        cfIgnoreUnknownAuthority, cfIgnoreRevocation,
                                        cfIgnoreWrongUsage};
    EXPECT_EQ(0x1F, all.ToByte());
    // The upper three bits belong to no flag and are dropped, so 0xFF gives the same set as 0x1F.
    EXPECT_EQ(all, TnvCertificateVerifyFlags::FromByte(0xFF));
    EXPECT_EQ((TnvCertificateVerifyFlags{cfIgnoreDateInvalid, cfIgnoreRevocation}),
              TnvCertificateVerifyFlags::FromByte(0x0A));
}

// Certificates made in memory, each marked so that the test sees when OpenSSL frees it.
class CertificateRelease : public ::testing::Test {
protected:
    // OpenSSL calls this for each X509 it destroys once the index exists, also for certificates
    // that carry no mark, hence the null check.
    static void CountFree(void*, void* mark, CRYPTO_EX_DATA*, int, long, void*) {
        if (mark != nullptr) freed.push_back(*static_cast<int*>(mark));
    }

    static void SetUpTestSuite() {
        // The index is valid for the whole process, so one registration serves each test of the
        // suite.
        markIndex = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, CountFree);
    }

    // The record is static and would otherwise carry releases over from the previous test.
    void SetUp() override { freed.clear(); }

    // A self-signed certificate with its key, marked with `id`.
    std::unique_ptr<TnvCertificate> NewCertificate(int id) {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        X509_set_pubkey(certificate, key);
        // Signed after the public key is set, since the signature covers it.
        X509_sign(certificate, key, EVP_sha256());
        marks.push_back(std::make_unique<int>(id));
        X509_set_ex_data(certificate, markIndex, marks.back().get());
        // No reference to the certificate is kept here, so the wrapper's release is the one that
        // frees it unless a test takes another.
        return std::make_unique<TnvCertificate>(certificate, key);
    }

    static inline int markIndex = -1;
    static inline std::vector<int> freed;
    // The certificates store plain pointers to these numbers. Each number has its own allocation,
    // so its address stays the same when the vector grows, and the fixture outlives the
    // certificates local to a test body.
    std::vector<std::unique_ptr<int>> marks;
};

TEST_F(CertificateRelease, DestroyingReleasesTheContextExactlyOnce) {
    auto certificate = NewCertificate(1);
    // A reference of our own: one release by the wrapper leaves the certificate alive.
    X509* ours = certificate->Context();
    ASSERT_EQ(1, X509_up_ref(ours));
    certificate.reset();
    // The count was 2. A double release by the wrapper would have brought it to 0 and recorded the
    // mark already.
    EXPECT_TRUE(freed.empty());
    X509_free(ours);
    // This free is the last one only if the wrapper gave up its reference; had it leaked, the
    // record would still be empty.
    EXPECT_EQ(std::vector<int>{1}, freed);
}

TEST_F(CertificateRelease, AListThatDoesNotOwnLeavesItsCertificatesAlive) {
    auto first = NewCertificate(1);
    auto second = NewCertificate(2);
    {
        TnvCertificateList list(false);
        EXPECT_FALSE(list.OwnsObjects());
        list.AddReference(first.get());
        list.AddReference(second.get());
        ASSERT_EQ(2, list.Count());
        EXPECT_EQ(second.get(), list.Items(1));
        list.Clear();
        EXPECT_EQ(0, list.Count());
        // Added again so that the list is destroyed while it still refers to a certificate; Clear
        // has covered the other way of letting go.
        list.AddReference(first.get());
    }
    EXPECT_TRUE(freed.empty());
    EXPECT_NE(nullptr, first->Context());
    first.reset();
    second.reset();
    EXPECT_EQ((std::vector<int>{1, 2}), freed);
}

TEST_F(CertificateRelease, AnOwningListFreesFirstToLast) {
    TnvCertificateList list(true);
    for (int id : {1, 2, 3}) list.Add(NewCertificate(id));
    ASSERT_EQ(3, list.Count());
    list.Clear();
    EXPECT_EQ((std::vector<int>{1, 2, 3}), freed);
    EXPECT_EQ(0, list.Count());

    // Starts a fresh record, so that the second half shows the order used by the destructor rather
    // than by Clear.
    freed.clear();
    {
        TnvCertificateList other(true);
        other.Add(NewCertificate(4));
        other.Add(NewCertificate(5));
    }
    EXPECT_EQ((std::vector<int>{4, 5}), freed);
}

TEST_F(CertificateRelease, OwnershipMismatchAndBadIndexesAreRefused) {
    TnvCertificateList owning(true);
    TnvCertificateList referring(false);
    auto certificate = NewCertificate(1);
    EXPECT_THROW(owning.AddReference(certificate.get()), EListError);
    EXPECT_THROW(referring.Add(NewCertificate(2)), EListError);
    // Certificate 2 was handed over to the refused call and is gone once the exception is caught.
    // Certificate 1 was passed as a plain pointer and still belongs to this test.
    EXPECT_EQ(std::vector<int>{2}, freed);  // refused, yet not leaked
    EXPECT_EQ(0, owning.Count());
    EXPECT_EQ(0, referring.Count());

    referring.AddReference(certificate.get());
    // With one item the valid index is 0, so -1 and 1 are the nearest bad values on either side.
    EXPECT_THROW(referring.Items(-1), EListError);
    EXPECT_THROW(referring.Items(1), EListError);
}

// PEM files made in a temporary folder: a certificate, its key, a file holding both, the key
// encrypted with a passphrase, and the key of another certificate.
class CertificateFiles : public ::testing::Test {
protected:
    static constexpr const char* kPassphrase = "s3cret-phrase";

    static void SetUpTestSuite() {
        // A writable array is needed, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/nvCertificateTestXXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;

        EVP_PKEY* key = EVP_EC_gen("P-256");
        EVP_PKEY* otherKey = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        // X509 versions are encoded from 0, so 2 means version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        // Offsets are seconds from now, which makes the certificate valid for one hour.
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("client"), -1, -1, 0);
        // Issuer equal to subject marks the certificate as self-signed.
        X509_set_issuer_name(certificate, name);
        // Signing comes last because the signature covers the fields set above; a later change
        // would invalidate it.
        ASSERT_GT(X509_sign(certificate, key, EVP_sha256()), 0);

        Write("cert.pem", [&](FILE* f) { return PEM_write_X509(f, certificate); });
        Write("key.pem", [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
        Write("both.pem", [&](FILE* f) {
            return PEM_write_X509(f, certificate) &&
                   PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        });
        Write("encrypted.pem", [&](FILE* f) {
            return PEM_write_PrivateKey(f, key, EVP_aes_256_cbc(),
                                        reinterpret_cast<const unsigned char*>(kPassphrase),
                                        static_cast<int>(std::strlen(kPassphrase)), nullptr, nullptr);
        });
        Write("other-key.pem", [&](FILE* f) { return PEM_write_PrivateKey(f, otherKey, nullptr, nullptr, 0, nullptr, nullptr); });
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before a test reads it.
        std::ofstream(folder + "/garbage.pem") << "not a certificate\n";

        X509_free(certificate);
        EVP_PKEY_free(key);
        EVP_PKEY_free(otherKey);
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }

    // Creates one file and lets the given function fill it. A failed assertion in here returns
    // from this helper alone, and the set-up goes on with the next file.
    template <class Writer>
    static void Write(const std::string& name, Writer write) {
        FILE* file = std::fopen((folder + "/" + name).c_str(), "w");
        ASSERT_NE(nullptr, file);
        const bool written = write(file);
        // Closed before the result is checked, so a failed write does not leave the handle open.
        std::fclose(file);
        ASSERT_TRUE(written) << name;
    }

    static std::string Path(const std::string& name) { return folder + "/" + name; }

    static inline std::string folder;
};

TEST_F(CertificateFiles, LoadsACertificateWithItsKey) {
    // An empty key file name means the key is looked for in the certificate file. The third row
    // shows that a key is also found behind a certificate in the same file.
    const struct {
        const char* CertificateFile;
        const char* KeyFile;
        const char* Passphrase;
    } cases[] = {
        {"cert.pem", "key.pem", ""},
        {"both.pem", "", ""},
        {"cert.pem", "both.pem", ""},
        {"cert.pem", "encrypted.pem", kPassphrase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.CertificateFile) + " " + c.KeyFile);
        const auto certificate = TnvCertificate::LoadFromPemFiles(
            Path(c.CertificateFile), *c.KeyFile ? Path(c.KeyFile) : "", c.Passphrase);
        ASSERT_NE(nullptr, certificate);
        ASSERT_NE(nullptr, certificate->Context());
        ASSERT_NE(nullptr, certificate->PrivateKey());
        // Having both handles is not enough; this confirms that the private key matches the
        // certificate's public key.
        EXPECT_EQ(1, X509_check_private_key(certificate->Context(), certificate->PrivateKey()));
    }
}

TEST_F(CertificateFiles, BadFilesGiveAClearErrorWithoutThePassphrase) {
    // The third row gives well-formed PEM that holds a key where a certificate is expected. The
    // last one gives a passphrase with an unencrypted key, which must still load and get as far as
    // the comparison with the certificate.
    const struct {
        std::string CertificateFile;
        std::string KeyFile;
        std::string Passphrase;
        std::string Expected;  // the start of the message
    } cases[] = {
        {Path("missing.pem"), Path("key.pem"), "", "Cannot read the certificate from \"" + Path("missing.pem") + "\""},
        {Path("garbage.pem"), Path("key.pem"), "", "Cannot read the certificate from \"" + Path("garbage.pem") + "\""},
        {Path("key.pem"), Path("key.pem"), "", "Cannot read the certificate from \"" + Path("key.pem") + "\""},
        {Path("cert.pem"), Path("missing.pem"), "", "Cannot read the private key from \"" + Path("missing.pem") + "\""},
        {Path("cert.pem"), "", "", "Cannot read the private key from \"" + Path("cert.pem") + "\""},
        {Path("cert.pem"), Path("encrypted.pem"), "", "Cannot read the private key from \"" + Path("encrypted.pem") + "\""},
        {Path("cert.pem"), Path("encrypted.pem"), "wrong-phrase", "Cannot read the private key from \"" + Path("encrypted.pem") + "\""},
        {Path("cert.pem"), Path("other-key.pem"), kPassphrase,
         "The private key in \"" + Path("other-key.pem") + "\" does not belong to the certificate in \"" + Path("cert.pem") + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expected);
        try {
            TnvCertificate::LoadFromPemFiles(c.CertificateFile, c.KeyFile, c.Passphrase);
            ADD_FAILURE() << "loaded";
        } catch (const Exception& error) {
            // Searching backwards from position 0 can match only at the start, so the result is 0
            // for a message with this prefix. Whatever follows the prefix may vary.
            EXPECT_EQ(0u, error.Message().rfind(c.Expected, 0)) << error.Message();
            // An empty text is found in any message, so the search makes sense only for rows with
            // a passphrase.
            if (!c.Passphrase.empty()) {
                EXPECT_EQ(std::string::npos, error.Message().find(c.Passphrase)) << error.Message();
            }
        }
    }
}

}  // namespace
}  // namespace nv
