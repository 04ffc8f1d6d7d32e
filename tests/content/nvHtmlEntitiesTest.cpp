/*
 * Checks that character references in a text are replaced once, from left to right, and that an
 * ampersand which starts no valid reference stays as it was written.
 */
#include "norvane/content/nvHtmlEntities.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(HtmlEntities, ReferencesBecomeTheirCharactersAndOtherAmpersandsStay) {
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"page?a=1&amp;b=2", "page?a=1&b=2"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"a&#38;b&#x26;c&#X26;d", "a&b&c&d"},
        {"caf&#233;", "caf\xC3\xA9"},
        {"&#x20AC;&#x1F600;", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a=1&b=2", "a=1&b=2"},                                // no reference at all
        {"&unknown;", "&unknown;"},                            // not one of the names
        {"&amp", "&amp"},                                      // no semicolon
        {"&#0;&#xD800;&#x110000;", "&#0;&#xD800;&#x110000;"},  // no character
        {"&#;&#x;&#12a;", "&#;&#x;&#12a;"},
        {"&amp;amp;", "&amp;"},  // decoded once
        {"", ""},
    };
    // Numbers become UTF-8: 233 gives the two bytes C3 A9, and hexadecimal 20AC gives three. Zero,
    // surrogates and values above 10FFFF stay as text.
    for (const auto& c : cases) EXPECT_EQ(DecodeHtmlEntities(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace nv
