#include "norvane/http/nvUUEncode.h"

#include <gtest/gtest.h>

#include <string>

#include "norvane/platform/Stream.h"

namespace nv {
namespace {

std::string Encode(const std::string& bytes, std::int64_t bytesPerLine, bool endLine) {
    TMemoryStream source(bytes);
    TMemoryStream encoded;
    EncodeUU(source, encoded, source.Size(), bytesPerLine, endLine);
    return encoded.DataString();
}

TEST(UUEncodeTest, LinesOfTheGivenBytesWithTheEndLineWhenAsked) {
    // "Cat" is 43 61 74, in groups of six bits 16, 54, 5 and 52; adding 32 gives 0V%T, and # is 32
    // + 3 for the count. A zero count is written as a backquote. Two leftover bytes give three
    // characters without padding.
    const struct {
        const char* bytes;
        std::int64_t bytesPerLine;
        bool endLine;
        const char* encoded;
    } cases[] = {
        {"Cat", 45, false, "#0V%T"},
        {"Cat", 45, true, "#0V%T\r\n`\r\n"},
        {"Cat", 3, false, "#0V%T\r\n`"},  // a full last line is followed by an empty one
        {"CatCa", 3, false, "#0V%T\r\n\"0V$"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.bytes, c.bytesPerLine, c.endLine), c.encoded) << c.bytes << " / " << c.bytesPerLine;
}

TEST(UUEncodeTest, NoLineCarriesMoreThanSixtyThreeBytes) {
    const std::string bytes(100, 'x');
    // The request for 1000 is capped, so 100 bytes split into 63 and 37.
    const std::string encoded = Encode(bytes, 1000, false);
    const std::size_t firstBreak = encoded.find("\r\n");
    ASSERT_NE(firstBreak, std::string::npos);
    EXPECT_EQ(encoded[0], static_cast<char>(32 + 63));
    EXPECT_EQ(encoded[firstBreak + 2], static_cast<char>(32 + 37));

    TMemoryStream source(encoded);
    TMemoryStream decoded;
    DecodeUU(source, decoded, source.Size());
    EXPECT_EQ(decoded.DataString(), bytes);
}

TEST(UUEncodeTest, DecodingSkipsTheBeginLineAndStopsAtACountOfZero) {
    // The data line after the zero count would yield a second "Cat" if decoding went on.
    const std::string text = "begin 644 cat.txt\r\n#0V%T\r\n`\r\n#0V%T\r\nend\r\n";
    TMemoryStream source(text);
    TMemoryStream decoded;
    DecodeUU(source, decoded, source.Size());
    EXPECT_EQ(decoded.DataString(), "Cat");
}

}  // namespace
}  // namespace nv
