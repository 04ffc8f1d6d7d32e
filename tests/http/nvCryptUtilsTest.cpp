#include "norvane/http/nvCryptUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace nv {
namespace {

struct HashCase {
    std::string input;
    const char* md5;
};

// The test suite of RFC 1321, and messages around the padding boundaries: up to 55 bytes the
// length fits in the last block, 56 to 63 bytes need a second padding block, 64 bytes fill one.
const HashCase kHashCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
};

TEST(MD5Test, MeetsKnownDigests) {
    for (const auto& c : kHashCases)
        EXPECT_EQ(GetMD5Hash(c.input), c.md5) << "length " << c.input.size();
}

// Every split of a message into two updates gives the digest of the whole, so partial blocks are
// carried over correctly whatever the boundaries.
TEST(MD5Test, PiecewiseUpdatesMatchOneUpdate) {
    for (const auto& c : kHashCases) {
        // Both ends are included, so an empty update before or after the whole message must change
        // nothing; a 120-byte message gives 121 splits.
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            TnvMD5Context context;
            MD5Init(context);
            MD5Update(context, c.input.data(), cut);
            MD5Update(context, c.input.data() + cut, c.input.size() - cut);
            // ASSERT stops at the first mismatch, as one fault could otherwise be reported for
            // hundreds of cuts.
            ASSERT_EQ(BytesToHex(MD5Final(context)), c.md5)
                << "length " << c.input.size() << ", cut at " << cut;
        }
    }
}

TEST(MD5Test, ByteAtATimeMatchesOneUpdate) {
    // Entry 6 is the 80-digit message, long enough to fill one 64-byte block and leave 16 bytes
    // over. The index depends on the order of the table, so new entries belong after it.
    const std::string message = kHashCases[6].input;
    TnvMD5Context context;
    MD5Init(context);
    for (const char c : message) MD5Update(context, &c, 1);
    EXPECT_EQ(BytesToHex(MD5Final(context)), kHashCases[6].md5);
}

TEST(MD5Test, InitStartsFromTheStandardState) {
    TnvMD5Context context;
    // Fills the context with a non-zero pattern, so that a field MD5Init forgot to set would show
    // up below.
    std::memset(&context, 0xAB, sizeof context);
    MD5Init(context);
    EXPECT_EQ(context.State[0], 0x67452301u);
    EXPECT_EQ(context.State[1], 0xEFCDAB89u);
    EXPECT_EQ(context.State[2], 0x98BADCFEu);
    EXPECT_EQ(context.State[3], 0x10325476u);
    EXPECT_EQ(context.Count[0], 0u);
    EXPECT_EQ(context.Count[1], 0u);
    for (const auto byte : context.Buffer) EXPECT_EQ(byte, 0);
}

TEST(MD5Test, UpdateCountsBitsLowWordFirst) {
    TnvMD5Context context;
    MD5Init(context);
    const std::string message(100, 'x');
    MD5Update(context, message.data(), message.size());
    // The count is in bits, not bytes: 100 * 8 = 800. The high word stays 0 until the low one
    // overflows at 2^32 bits.
    EXPECT_EQ(context.Count[0], 800u);
    EXPECT_EQ(context.Count[1], 0u);
}

TEST(MD5Test, FinalGivesSixteenBytesAndWipesTheContext) {
    TnvMD5Context context;
    MD5Init(context);
    MD5Update(context, "abc", 3);
    const std::string digest = MD5Final(context);
    ASSERT_EQ(digest.size(), 16u);
    // First and last byte of the "abc" digest in the table, 90...72. The cast matters where char
    // is signed, since 0x90 would compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(digest[0]), 0x90);
    EXPECT_EQ(static_cast<unsigned char>(digest[15]), 0x72);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&context);
    // Looks at the raw bytes of the whole object, so a field added to the context must be wiped by
    // MD5Final too.
    for (std::size_t i = 0; i < sizeof context; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(MD5Test, BytesToHexWritesTwoLowerCaseDigitsPerByte) {
    // The explicit length 5 is needed because the leading zero byte would otherwise end the
    // literal. The bytes 00 and 0f also show that leading zeros are kept.
    EXPECT_EQ(BytesToHex(std::string("\x00\x0f\xab\xff\x10", 5)), "000fabff10");
    EXPECT_EQ(BytesToHex(""), "");
}

}  // namespace
}  // namespace nv
