#include "norvane/http/nvQuotedPrintable.h"

#include <gtest/gtest.h>

#include <string>

#include "norvane/platform/Stream.h"

namespace nv {
namespace {

TEST(QuotedPrintableTest, SoftBreaksOnlyWhenAskedAndAfterLineLengthLessSix) {
    // With a lineLength of 10 a soft break comes after five characters when more text follows:
    // abcdefghij splits into abcde and fghij, and the last five get no break.
    const struct {
        const char* bytes;
        int lineLength;
        bool softBreaks;
        const char* encoded;
    } cases[] = {
        {"abcdefghij", 10, true, "abcde=\r\nfghij"},
        {"abcdefghij", 10, false, "abcdefghij"},
        {"abcdefghij", 76, true, "abcdefghij"},
        {"ab\r\ncdefghij", 10, true, "ab\r\ncdefg=\r\nhij"},  // a hard break starts the count again
        {"a=\xff", 76, true, "a=3D=FF"},
        {"\r", 76, true, "=0D"},  // a CR alone is no line break
    };
    for (const auto& c : cases) {
        TMemoryStream source(std::string(c.bytes));
        TMemoryStream encoded;
        EncodeQuotedPrintable(source, encoded, c.lineLength, c.softBreaks);
        EXPECT_EQ(encoded.DataString(), c.encoded) << c.bytes << " / " << c.lineLength;
    }
}

TEST(QuotedPrintableTest, DecodingTakesEscapesOfEitherCaseAndDropsSoftBreaks) {
    // A bare line feed comes out as CR LF. An equals sign that begins neither an escape nor a soft
    // break is kept, so =4x passes unchanged because x is no hexadecimal digit.
    const struct {
        const char* text;
        const char* bytes;
    } cases[] = {
        {"a=3D=ff=FF", "a=\xff\xff"},
        {"abc=\r\ndef", "abcdef"},
        {"abc=\ndef", "abcdef"},
        {"ab\ncd", "ab\r\ncd"},
        {"ab=", "ab"},  // a text that ends in "=" ends in a soft break
        {"=G1", "=G1"},
        {"=4x", "=4x"},
    };
    for (const auto& c : cases) {
        TMemoryStream source(std::string(c.text));
        TMemoryStream decoded;
        DecodeQuotedPrintable(source, decoded);
        EXPECT_EQ(decoded.DataString(), c.bytes) << c.text;
    }
}

}  // namespace
}  // namespace nv
