/*
 * Checks how a mail address text splits into a display name and an address, and how the two are
 * put together again. An item is filled with SetFullAddress or with SetName and SetEmail and read
 * back through FullAddress, while ExtractEmail and ExtractName are also called directly on raw
 * text. Two further groups cover very long texts, whose cost has to stay linear, and lists, which
 * split at commas and whose Text is itself readable by SetText.
 */
#include "norvane/content/nvEmailAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvane/platform/Exception.h"

namespace nv {
namespace {

struct AddressCase {
    std::string text;
    std::string name;
    std::string email;
    std::string fullAddress;  // as read back
};

TEST(EmailAddressTest, FullAddressesSplitIntoNameAndAddressAndReadBack) {
    const std::vector<AddressCase> cases = {
        {"\"John Smith\" <john@example.com>", "John Smith", "john@example.com", "\"John Smith\" <john@example.com>"},
        {"john@example.com", "", "john@example.com", "john@example.com"},
        {"john@example.com (John Smith)", "John Smith", "john@example.com", "\"John Smith\" <john@example.com>"},
        {"John <JOHN@Example.com>", "John", "JOHN@Example.com", "John <JOHN@Example.com>"},
        {"<bare@example.com>", "", "bare@example.com", "bare@example.com"},
        {"'Single' <s@example.com>", "Single", "s@example.com", "Single <s@example.com>"},
        // An "@" inside a quoted name or a comment is no address.
        {"\"a@b.c\" <real@example.com>", "a@b.c", "real@example.com", "a@b.c <real@example.com>"},
        {"(ask a@b.c) real@example.com", "ask a@b.c", "real@example.com", "\"ask a@b.c\" <real@example.com>"},
        {"\"Smith, John (Sales)\" <js@example.com>", "Smith, John (Sales)", "js@example.com",
         "\"Smith, John \\(Sales\\)\" <js@example.com>"},
        {"\"Say \\\"hi\\\"\" <q@example.com>", "Say \"hi\"", "q@example.com", "\"Say \\\"hi\\\"\" <q@example.com>"},
        {"=?utf-8?B?0JjQstCw0L0=?= <ivan@example.com>", "=?utf-8?B?0JjQstCw0L0=?=", "ivan@example.com",
         "=?utf-8?B?0JjQstCw0L0=?= <ivan@example.com>"},
        {"no address here", "no address here", "", "\"no address here\" <>"},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.text);
        TnvEmailAddressItem item;
        // Reading and composing are checked on the same item, so a row fails on the part that went
        // wrong: a bad split shows in Name or Email, bad quoting in FullAddress alone.
        item.SetFullAddress(c.text);
        EXPECT_EQ(item.Name(), c.name);
        EXPECT_EQ(item.Email(), c.email);
        EXPECT_EQ(item.FullAddress(), c.fullAddress);
    }
}

TEST(EmailAddressTest, ANameThatIsTheAddressIsNotRepeated) {
    TnvEmailAddressItem item;
    // With equal name and address only the bare address is written, without brackets. As soon as
    // the name differs, both appear, and the parentheses in it are escaped so that they do not
    // read back as a comment.
    item.SetName("me@example.com");
    item.SetEmail("me@example.com");
    EXPECT_EQ(item.FullAddress(), "me@example.com");
    item.SetName("Me (home)");
    EXPECT_EQ(item.FullAddress(), "\"Me \\(home\\)\" <me@example.com>");
}

TEST(EmailAddressTest, ExtractEmailPrefersTheBracketedAddress) {
    EXPECT_EQ(ExtractEmail("x@y.z <a@b.c>"), "a@b.c");
    // Without brackets the last run holding an "@" wins, not the first. A lone "@" with nothing
    // before it, as in "@alone", is no address.
    EXPECT_EQ(ExtractEmail("first@a.b second@c.d (work)"), "second@c.d");
    EXPECT_EQ(ExtractEmail("<unclosed@a.b"), "unclosed@a.b");
    EXPECT_EQ(ExtractEmail("@alone"), "");
    EXPECT_EQ(ExtractEmail(""), "");
    EXPECT_TRUE(IsEmailChar('~'));
    EXPECT_TRUE(IsEmailChar('"'));
    EXPECT_FALSE(IsEmailChar(' '));
    EXPECT_FALSE(IsEmailChar('<'));
    EXPECT_FALSE(IsEmailChar(','));
    int count = 0;
    // The loop covers each non-zero byte, those from 128 up included. Pinning the total at 84
    // catches a character added to or dropped from the set that the single checks above do not
    // name.
    for (int c = 1; c < 256; ++c) count += IsEmailChar(static_cast<char>(c)) ? 1 : 0;
    EXPECT_EQ(count, 84);
}

TEST(EmailAddressTest, ExtractNameRemovesTheAddressIgnoringCase) {
    const struct {
        const char* text;
        const char* email;
        const char* name;
    } cases[] = {
        {"Ann <ANN@X.ORG>", "ann@x.org", "Ann"},
        {"ann@x.org Ann <ann@x.org>", "ann@x.org", "ann@x.org Ann"},  // the bracketed one goes first
        {"Ann ANN@x.org", "ann@X.org", "Ann"},
        {"aab aaab", "aaab", "aab"},  // a partial match just before the real one
        {"Ann <>", "", "Ann"},
        {"Ann", "", "Ann"},
        {"Ann", "bob@x.org", "Ann"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractName(c.text, c.email), c.name) << c.text;
}

// Mail headers come from anyone: the address functions take one pass over the text. At these
// sizes a copy of the text at every ">" or a search that compares most of the address at every
// position would take hours under the sanitizers.
TEST(EmailAddressTest, LongTextsTakeLinearTime) {
    std::string brackets;
    for (int i = 0; i < (2 << 20); ++i) brackets += "<>";
    EXPECT_EQ(ExtractEmail(brackets), brackets);  // a ">" without a run takes the whole text
    EXPECT_EQ(ExtractEmail("<" + std::string(4 << 20, 'a') + ">"), std::string(4 << 20, 'a'));

    const std::string text(4 << 20, 'a');
    const std::string address = std::string(2 << 20, 'A') + "b";
    // The text is 4 MiB of "a" and the address 2 MiB of "A" before a "b" that never comes.
    // Ignoring case, each start position matches 2 MiB before failing, about 2^42 comparisons for
    // a plain search.
    EXPECT_EQ(ExtractName(text, address), text);
    // Now the address stands at the end: 4 MiB + 1 characters less its 2 MiB + 1 leave exactly 2
    // MiB.
    EXPECT_EQ(ExtractName(text + "b", address).size(), (2u << 20));
}

TEST(EmailAddressTest, ItemsAssignAndClear) {
    TnvEmailAddressList list;
    TnvEmailAddressItem* item = list.Add();
    item->SetFullAddress("Ann <ann@example.com>");
    TnvEmailAddressItem copy;
    copy.Assign(item);
    EXPECT_EQ(copy.FullAddress(), "Ann <ann@example.com>");
    copy.Clear();
    EXPECT_EQ(copy.Name(), "");
    EXPECT_EQ(copy.Email(), "");
    // An item takes its fields from another item only; a list as the source raises.
    EXPECT_THROW(copy.Assign(&list), EConvertError);

    TnvEmailAddressList other;
    other.Assign(&list);
    ASSERT_EQ(other.Count(), 1);
    EXPECT_EQ(other.Items(0)->Email(), "ann@example.com");
}

TEST(EmailAddressTest, ListsSplitAtCommasOutsideQuotesCommentsAndGroups) {
    TnvEmailAddressList list;
    // Group names are dropped, their members join the list one by one, and the empty group adds
    // nothing, which leaves five items.
    list.SetText("\"Smith, John\" <js@example.com>, ann@example.com (Ann, at home), "
                 "Team: b@example.com, \"C; D\" <cd@example.com>;, undisclosed-recipients:;, <last@example.com>");
    ASSERT_EQ(list.Count(), 5);
    EXPECT_EQ(list.Items(0)->Name(), "Smith, John");
    EXPECT_EQ(list.Items(0)->Email(), "js@example.com");
    EXPECT_EQ(list.Items(1)->Name(), "Ann, at home");
    EXPECT_EQ(list.Items(1)->Email(), "ann@example.com");
    EXPECT_EQ(list.Items(2)->Email(), "b@example.com");
    EXPECT_EQ(list.Items(3)->Name(), "C; D");
    EXPECT_EQ(list.Items(3)->Email(), "cd@example.com");
    EXPECT_EQ(list.Items(4)->Email(), "last@example.com");
    EXPECT_EQ(list.Text(), "\"Smith, John\" <js@example.com>, \"Ann, at home\" <ann@example.com>, b@example.com, "
                           "\"C; D\" <cd@example.com>, last@example.com");
    TnvEmailAddressList back;
    back.SetText(list.Text());
    // The composed text is a fixed point: reading it and composing again changes nothing.
    EXPECT_EQ(back.Text(), list.Text());
}

}  // namespace
}  // namespace nv
