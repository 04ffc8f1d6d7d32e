/*
 * Checks the verifier against keys and signatures made by the real minisign program. SetUp signs
 * one text in both signature forms and gives the verifier the public key; the tests then verify
 * the same text from memory. To get refusals, they split a signature file into lines, change one
 * of them, often through its decoded bytes, and join the lines again. Each refusal is matched to
 * its message, so that a change is caught by the intended check and not by an earlier one.
 */
#include "norvane/webupdate/nvSignatureVerifier.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <sstream>
#include <vector>

#include "support/Base64.h"
#include "support/Minisign.h"
#include "support/RequireServer.h"
#include "support/TempFolder.h"
#include "support/TestData.h"

namespace nv {
namespace {

using test::MinisignKey;

// The lines of a signature file, to be changed one at a time.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feed but keeps a carriage return, and a final line feed adds no empty
    // line. JoinLines therefore restores a file that ends in a line feed byte for byte.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Decodes a base64 line, lets change alter the bytes and encodes them again.
std::string RewriteBase64(const std::string& line, const std::function<void(std::string&)>& change) {
    // Four characters give three bytes. The line must be valid base64 of a length divisible by
    // four.
    std::string bytes(line.size() / 4 * 3, '\0');
    const int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), reinterpret_cast<const unsigned char*>(line.data()),
                        static_cast<int>(line.size()));
    // EVP_DecodeBlock counts the padding as zero bytes, so one byte is cut for each '=' at the
    // end. A signature line of 100 characters with one '=' decodes to 75 bytes, of which 74 are
    // real; without the cut, the re-encoded line would be too long.
    bytes.resize(static_cast<std::size_t>(length) - (line.size() - line.find_last_not_of('=') - 1));
    change(bytes);
    return test::Base64(bytes);
}

class SignatureVerifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        NV_REQUIRE_SERVER(test::HaveMinisign(), "the minisign program (Debian package minisign)");
        ASSERT_TRUE(key_.Valid());
        folder_.WriteFile("list.xml", data_);
        // minisign signs files, hence the copy of data_ on disk. The second argument chooses the
        // form: false prehashes the file, true makes the legacy signature.
        ASSERT_TRUE(key_.Sign(folder_.File("list.xml"), false, "version 2", folder_.File("prehashed.minisig")));
        ASSERT_TRUE(key_.Sign(folder_.File("list.xml"), true, "version 2", folder_.File("legacy.minisig")));
        std::string error;
        ASSERT_TRUE(verifier_.SetPublicKey(key_.PublicKeyText(), error)) << error;
    }

    // folder_ must be declared before key_, whose initializer uses its path. Destruction runs the
    // other way round, so the folder outlives the key.
    test::TempFolder folder_;
    MinisignKey key_{folder_.Path()};
    const std::string data_ = "<updateinfo>\n" + test::Pattern(3000) + "\n</updateinfo>\n";
    TnvSignatureVerifier verifier_;
};

TEST_F(SignatureVerifierTest, AcceptsBothFormsOfTheRealProgram) {
    for (const char* name : {"prehashed.minisig", "legacy.minisig"}) {
        SCOPED_TRACE(name);
        std::string error, comment;
        EXPECT_TRUE(verifier_.Verify(data_, folder_.ReadFile(name), error, comment)) << error;
        EXPECT_EQ(comment, "version 2");
    }
    // The two forms really differ: the algorithm bytes "ED" and "Ed".
    const auto algorithm = [&](const char* name) {
        std::string bytes;
        // RewriteBase64 serves only as a decoder here: the callback copies the first two bytes and
        // the encoded result is dropped.
        RewriteBase64(SplitLines(folder_.ReadFile(name))[1], [&](std::string& b) { bytes = b.substr(0, 2); });
        return bytes;
    };
    EXPECT_EQ(algorithm("prehashed.minisig"), "ED");
    EXPECT_EQ(algorithm("legacy.minisig"), "Ed");
}

TEST_F(SignatureVerifierTest, TheKeyIsReadFromItsFileOrItsLine) {
    TnvSignatureVerifier fromLine;
    std::string error;
    ASSERT_TRUE(fromLine.SetPublicKey(key_.PublicKeyLine(), error)) << error;
    EXPECT_EQ(fromLine.KeyId(), verifier_.KeyId());
    // minisign names its key id in the public key file's comment, as a number in hexadecimal
    // without leading zeros (the id shown here always has all sixteen digits).
    const std::string comment = SplitLines(key_.PublicKeyText()).front();
    const std::string named = comment.substr(comment.find_last_of(' ') + 1);
    EXPECT_EQ(verifier_.KeyId().size(), 16u);
    // Compared as numbers, because the texts differ when the id begins with zeros.
    EXPECT_EQ(std::stoull(named, nullptr, 16), std::stoull(verifier_.KeyId(), nullptr, 16))
        << comment << " / " << verifier_.KeyId();
    EXPECT_TRUE(fromLine.Verify(data_, folder_.ReadFile("prehashed.minisig"), error)) << error;
    // CR LF line ends, as a file edited elsewhere may have.
    std::string crlf = folder_.ReadFile("legacy.minisig");
    // The inserted carriage return moves the line feed to at + 1, so the search goes on at at + 2.
    // From at + 1 it would find the same line feed again and never end.
    for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
    EXPECT_TRUE(fromLine.Verify(data_, crlf, error)) << error;
}

TEST_F(SignatureVerifierTest, RefusesWhatIsNotAKeyAndKeepsThePreviousOne) {
    const std::string line = key_.PublicKeyLine();
    // The last two cases are still valid base64: one is three bytes short, the other carries the
    // algorithm bytes "ED" where a public key has "Ed". After each refusal the key from SetUp must
    // still verify a signature, so a new key may replace the old one only once it has been read
    // completely.
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"empty", ""},
        {"comment only", "untrusted comment: minisign public key\n"},
        {"not base64", "RWT!notbase64"},
        {"cut short", line.substr(0, line.size() - 4)},
        {"another algorithm", RewriteBase64(line, [](std::string& b) { b[1] = 'D'; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string error;
        EXPECT_FALSE(verifier_.SetPublicKey(c.Text, error));
        EXPECT_NE(error.find("public key"), std::string::npos) << error;
        EXPECT_TRUE(verifier_.HasKey());
        EXPECT_TRUE(verifier_.Verify(data_, folder_.ReadFile("legacy.minisig"), error)) << error;
    }
    TnvSignatureVerifier none;
    std::string error;
    EXPECT_FALSE(none.Verify(data_, folder_.ReadFile("legacy.minisig"), error));
}

TEST_F(SignatureVerifierTest, RefusesEveryChange) {
    test::TempFolder otherFolder;
    MinisignKey other(otherFolder.Path());
    ASSERT_TRUE(other.Valid());
    // The other key's Ed25519 half under this key's id: only the cryptography can tell.
    std::string ownKey;
    RewriteBase64(key_.PublicKeyLine(), [&](std::string& bytes) { ownKey = bytes; });
    // Bytes 0 and 1 of a key are the algorithm, 2 to 9 the key id, and the rest is the Ed25519
    // key. Replacing the eight id bytes gets this key past the id comparison that stops the case
    // "another key".
    const std::string forgedKey =
        RewriteBase64(other.PublicKeyLine(), [&](std::string& bytes) { bytes.replace(2, 8, ownKey.substr(2, 8)); });

    struct Case {
        const char* Name;
        std::string Data;
        std::function<void(std::vector<std::string>&)> ChangeSignature;
        std::string KeyText;  // empty: this test's key
        const char* Expected;
    };
    std::string changedData = data_;
    changedData[100] ^= 1;
    // l[1] is the signature, l[2] the trusted comment and l[3] the global signature, which covers
    // the signature and that comment. A changed signature byte breaks both checks, yet the file's
    // message is expected: the file is checked first. Byte 20 lies within the signature proper,
    // after the algorithm and the key id. "form switched" makes a prehashed signature pass for a
    // legacy one and the reverse, so the algorithm is known but the signed content does not match.
    const std::vector<Case> cases = {
        {"one bit of the file", changedData, nullptr, "", "changed after signing"},
        {"a byte appended", data_ + " ", nullptr, "", "changed after signing"},
        {"trusted comment", data_, [](auto& l) { l[2] = "trusted comment: version 9"; }, "", "trusted comment"},
        {"global signature", data_,
         [](auto& l) { l[3] = RewriteBase64(l[3], [](std::string& b) { b[5] ^= 1; }); }, "", "trusted comment"},
        {"signature bytes", data_,
         [](auto& l) { l[1] = RewriteBase64(l[1], [](std::string& b) { b[20] ^= 1; }); }, "", "changed after signing"},
        {"form switched", data_,
         [](auto& l) { l[1] = RewriteBase64(l[1], [](std::string& b) { b[1] = b[1] == 'D' ? 'd' : 'D'; }); }, "",
         "changed after signing"},
        {"unknown algorithm", data_,
         [](auto& l) { l[1] = RewriteBase64(l[1], [](std::string& b) { b[0] = 'X'; }); }, "", "unknown algorithm"},
        {"another key", data_, nullptr, other.PublicKeyText(), "another key"},
        {"another key under this id", data_, nullptr, forgedKey, "changed after signing"},
        {"empty file", data_, [](auto& l) { l.clear(); }, "", "not in the minisign format"},
        {"lines missing", data_, [](auto& l) { l.resize(2); }, "", "not in the minisign format"},
        {"no trusted comment", data_, [](auto& l) { l[2] = "comment: version 2"; }, "", "not in the minisign format"},
        {"broken base64", data_, [](auto& l) { l[1][7] = '*'; }, "", "not in the minisign format"},
        {"short signature", data_, [](auto& l) { l[1] = l[1].substr(0, 40); }, "", "not in the minisign format"},
    };
    for (const char* form : {"prehashed.minisig", "legacy.minisig"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(form) + ": " + c.Name);
            TnvSignatureVerifier verifier;
            std::string error;
            ASSERT_TRUE(verifier.SetPublicKey(c.KeyText.empty() ? key_.PublicKeyText() : c.KeyText, error)) << error;
            std::vector<std::string> lines = SplitLines(folder_.ReadFile(form));
            // A nullptr in the table is an empty std::function, and calling it would throw.
            if (c.ChangeSignature) c.ChangeSignature(lines);
            // Starts with a text so that the last check proves a refusal clears it: a caller must
            // not be left with a comment that was not verified.
            std::string comment = "unchanged";
            EXPECT_FALSE(verifier.Verify(c.Data, JoinLines(lines), error, comment));
            EXPECT_NE(error.find(c.Expected), std::string::npos) << error;
            EXPECT_EQ(comment, "");
        }
    }
}

}  // namespace
}  // namespace nv
