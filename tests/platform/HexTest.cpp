/*
 * Checks hex and percent coding of byte strings against tables of expected results, then by a
 * round trip over the 256 byte values. Malformed input is treated in two ways: hex decoding
 * rejects the whole text, while percent decoding copies what it cannot decode unchanged.
 */
#include "norvane/platform/Hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nv {
namespace {

TEST(HexTest, EncodesEveryByteAsTwoDigitsInTheCaseAsked) {
    // The bytes are a std::string with an explicit length where a zero byte occurs, since a plain
    // literal would end at it.
    const struct {
        std::string bytes;
        const char* lower;
        const char* upper;
    } cases[] = {
        {"", "", ""},
        {std::string("\x00", 1), "00", "00"},
        {"\x0f\x10", "0f10", "0F10"},
        {"\xab\xcd\xef\xff", "abcdefff", "ABCDEFFF"},
        {"Az", "417a", "417A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HexEncode(c.bytes, THexCase::Lower), c.lower);
        EXPECT_EQ(HexEncode(c.bytes, THexCase::Upper), c.upper);
    }
}

TEST(HexTest, AppendsAfterWhatIsThere) {
    std::string text = "%";
    AppendHexByte(text, 0xE9, THexCase::Upper);
    AppendHexByte(text, 0x0A, THexCase::Lower);
    EXPECT_EQ(text, "%E90a");
}

TEST(HexTest, DigitValuesOfEitherCaseAndNothingElse) {
    for (int c = 0; c < 256; ++c) {
        // Where char is signed, values from 128 up become negative here, and the function must
        // still answer -1 for them.
        const char ch = static_cast<char>(c);
        int expected = -1;
        if (ch >= '0' && ch <= '9') expected = c - '0';
        if (ch >= 'a' && ch <= 'f') expected = c - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') expected = c - 'A' + 10;
        EXPECT_EQ(HexDigitValue(ch), expected) << c;
    }
}

TEST(HexTest, DecodesEvenRunsOfDigitsOnly) {
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", ""},
        {"00ff", std::string("\x00\xff", 2)},
        {"AbCd", "\xab\xcd"},
        {"0", std::nullopt},
        {"abc", std::nullopt},
        {"zz", std::nullopt},
        {"0g", std::nullopt},
        {" 0", std::nullopt},
        {"-1", std::nullopt},
    };
    // An empty text decodes to an empty string, which differs from nullopt, the answer for an odd
    // length or a foreign character.
    for (const auto& c : cases) EXPECT_EQ(HexDecode(c.text), c.bytes) << c.text;
}

TEST(HexTest, PercentDecodingTakesOnlyPercentAndTwoDigits) {
    const struct {
        const char* text;
        std::string decoded;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a%20b", "a b"},
        {"%41%62%7e", "Ab~"},
        {"%e9%E9", "\xe9\xe9"},
        {"%00", std::string("\0", 1)},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%4g", "%zz%4g"},
        {"%%41", "%A"},
        {"%2541", "%41"},  // decoded once, not again
    };
    // In "%%41" the first percent sign has no two digits after it and stays, then %41 gives A.
    for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

TEST(HexTest, DecodingUndoesEncodingForEveryByte) {
    std::string all;
    // The counter is an int because an 8-bit char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(HexDecode(HexEncode(all, THexCase::Lower)), all);
    EXPECT_EQ(HexDecode(HexEncode(all, THexCase::Upper)), all);
}

}  // namespace
}  // namespace nv
