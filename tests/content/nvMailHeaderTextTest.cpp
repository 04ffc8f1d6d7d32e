/*
 * Checks the text side of mail headers: encoded words are decoded to UTF-8 and written from it,
 * and parameters are picked out of a field's value. The encoding tests work as round trips over
 * several character sets, so the writer is checked by the reader, which a table of fixed texts
 * covers on its own. Parameter lookup is checked mainly for where a name may start.
 */
#include "norvane/content/nvMailHeaderText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvane/platform/StringList.h"

namespace nv {
namespace {

// Splits a folded header at its line breaks, which puts each encoded word in an element of its
// own.
std::vector<std::string> LinesOf(const std::string& text) {
    TStringList lines;
    lines.SetText(text);
    std::vector<std::string> result;
    for (int i = 0; i < lines.Count(); ++i) result.push_back(lines[i]);
    return result;
}

struct DecodeCase {
    std::string text;
    std::string charSet;  // of text outside words
    std::string expected;
};

// White space between two adjacent encoded words disappears, while that between a word and plain
// text stays. The bytes of adjacent words have to be joined before they are converted: in the
// first row D0 ends one word and B8 begins the next, and neither is a character alone. A word that
// does not decode stays as written.
TEST(EncodedWordTest, HeaderTextsDecode) {
    const std::vector<DecodeCase> cases = {
        // "Привет" in UTF-8, its "и" cut between the two words.
        {"=?utf-8?B?0J/RgNC=?= =?utf-8?B?uNCy0LXRgg==?=", "iso-8859-1", "Привет"},
        {"=?UTF-8?Q?=D0=9F=D1=80=D0?=\r\n\t=?UTF-8?Q?=B8=D0=B2=D0=B5=D1=82?=", "iso-8859-1", "Привет"},
        {"=?koi8-r?B?8NLJ18XU?=", "iso-8859-1", "Привет"},
        {"=?windows-1251?Q?=CF=F0=E8=E2=E5=F2_=EC=E8=F0?=", "iso-8859-1", "Привет мир"},
        {"=?ISO-8859-5?B?v+DY0tXi?=", "iso-8859-1", "Привет"},
        {"=?iso-8859-1?q?caf=E9?= and more", "iso-8859-1", "café and more"},
        {"Re: =?utf-8?b?0JTQsA==?= ok", "iso-8859-1", "Re: Да ok"},
        {"=?utf-8?B?not base64!?= tail", "iso-8859-1", "=?utf-8?B?not base64!?= tail"},
        {"=?utf-8?Q?a_b=5Fc=3F?=", "iso-8859-1", "a b_c?"},
        {"=?utf-8*en?Q?lang?=", "iso-8859-1", "lang"},
        {"plain \xe9t\xe9", "iso-8859-1", "plain été"},
        {"=?broken", "iso-8859-1", "=?broken"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeHeaderText(c.text, c.charSet), c.expected);
    }
}

// Cyrillic text cannot go out plain, so words are expected even for cmNone. The limit of 40 does
// not bound the whole word with its character set and markers, which is why only 80 is checked.
TEST(EncodedWordTest, LongTextsSplitIntoWordsThatDecodeBack) {
    const std::string cyrillic = "Съешь же ещё этих мягких французских булок, да выпей чаю";
    for (const char* charSet : {"utf-8", "koi8-r", "windows-1251", "iso-8859-5"}) {
        for (TnvEncodeMethod method : {cmNone, cmBase64, cmQuotedPrintable}) {
            SCOPED_TRACE(std::string(charSet) + " " + std::to_string(method));
            const std::string encoded = EncodeHeaderText(cyrillic, charSet, method, 40);
            const std::vector<std::string> words = LinesOf(encoded);
            EXPECT_GT(words.size(), 2u);
            for (const std::string& word : words) {
                EXPECT_TRUE(word.starts_with(std::string("=?") + charSet + "?")) << word;
                EXPECT_LT(word.size(), 80u) << word;
            }
            EXPECT_EQ(DecodeHeaderText(encoded, "iso-8859-1"), cyrillic);
        }
    }
    // Plain short ASCII stays plain; long ASCII becomes quoted-printable words.
    EXPECT_EQ(EncodeHeaderText("Hello there", "utf-8", cmNone, 70), "Hello there");
    const std::string longAscii(150, 'a');
    // 150 characters do not fit the limit of 60, so even plain ASCII is split into words.
    EXPECT_TRUE(EncodeHeaderText(longAscii, "utf-8", cmNone, 60).starts_with("=?utf-8?Q?"));
    EXPECT_EQ(DecodeHeaderText(EncodeHeaderText(longAscii, "utf-8", cmNone, 60), "utf-8"), longAscii);
    // "_", "?=" and tabs survive a Q word.
    const std::string tricky = "über_all ?= x\ty";
    EXPECT_EQ(DecodeHeaderText(EncodeWord(tricky, "utf-8", cmQuotedPrintable), "utf-8"), tricky);
    EXPECT_EQ(EncodeWord("Да", "utf-8", cmBase64), "=?utf-8?B?0JTQsA==?=");
    EXPECT_EQ(EncodeHeaderText("", "utf-8", cmBase64, 10), "");
    // Uuencoding has no form as an encoded word, so the text comes back unchanged.
    EXPECT_EQ(EncodeHeaderText("Да", "utf-8", cmUUEncode, 10), "Да");
}

// GetParameter takes the name with its "=", GetExtendedParameter without it, as it also has to
// match "name*=" and the numbered pieces. A name counts only where a parameter begins, outside
// quotes.
TEST(HeaderParameterTest, ParametersAreFoundWhereAParameterStarts) {
    const struct {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {
        {"attachment; filename=\"a.txt\"", "filename=", "a.txt"},
        {"application/pdf; filename=\"f.pdf\"; name=\"n.pdf\"", "name=", "n.pdf"},
        {"application/pdf; filename=\"f.pdf\"", "name=", ""},  // not the end of "filename="
        {"application/pdf; x=\"; name=fake\"; name=real", "name=", "real"},  // not inside quotes
        {"application/pdf;name=tight", "name=", "tight"},
        {"application/pdf, name=comma", "name=", "comma"},
        {"attachment; FileName=\"Upper.txt\"", "filename=", "Upper.txt"},
        {"", "name=", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(GetParameter(c.text, c.name), c.value) << c.text;
    EXPECT_EQ(GetExtendedParameter("attachment; filename*=utf-8''%D0%90.txt", "filename"), "А.txt");
    // The pieces are joined in order, and "filename*0" is not taken for a piece of "name".
    EXPECT_EQ(GetExtendedParameter("attachment; name*0=\"a\"; name*1=\"b\"; filename*0=c", "name"), "ab");
}

}  // namespace
}  // namespace nv
