/*
 * Checks how TStringList splits and joins text, reports changes, finds entries, and raises on bad
 * indexes, foreign objects and a missing file. Each test builds its own lists, so none depends on
 * another having run; where whole contents matter, Lines turns a list into a vector that one
 * EXPECT_EQ can compare.
 */
#include "norvane/platform/StringList.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Stream.h"

namespace nv {
namespace {

std::vector<std::string> Lines(const TStringList& list) {
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list[i]);
    return lines;
}

// A break ends a line rather than separating two, so "a\r\n" is one line and "\r\n" alone is one
// empty line. In "a\n\r\nb" the LF and the CR LF count as two breaks, which gives the empty line
// in the middle.
TEST(StringList, TextSplitsAtEveryLineBreak) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\n", {"a", "b", "c"}},
        {"a\n\r\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\r\n\r\n", {"a", ""}},
    };
    for (const auto& c : cases) {
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(Lines(list), c.lines) << c.text;
    }
}

TEST(StringList, TextJoinsWithCrLfAfterEachLine) {
    TStringList list{"a", "", "b"};
    EXPECT_EQ(list.Text(), "a\r\n\r\nb\r\n");
    EXPECT_EQ(TStringList().Text(), "");
}

TEST(StringList, UpdateBracketNotifiesOnceAndOnlyForChanges) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&](TStringList&) { ++changes; };
    list.Add("a");
    EXPECT_EQ(changes, 1);
    list.BeginUpdate();
    list.Add("b");
    list.BeginUpdate();
    list.Add("c");
    // Brackets nest: this closes only the inner one, so the count must still be 1. The outer
    // EndUpdate then reports "b" and "c" together as one change.
    list.EndUpdate();
    EXPECT_EQ(changes, 1);
    list.EndUpdate();
    EXPECT_EQ(changes, 2);
    list.BeginUpdate();
    list.EndUpdate();
    EXPECT_EQ(changes, 2);
    list.SetString(0, "a");  // same text: no change
    EXPECT_EQ(changes, 2);
}

TEST(StringList, LookupsIgnoreCase) {
    TStringList list{"Alpha", "key=Value", "KEY2=x"};
    EXPECT_EQ(list.IndexOf("alpha"), 0);
    EXPECT_EQ(list.IndexOf("beta"), -1);
    EXPECT_EQ(list.Values("Key"), "Value");
    EXPECT_EQ(list.IndexOfName("key2"), 2);
    // Setting an empty value removes the entry, so the name is no longer found; setting an unknown
    // name appends "name=value" at the end.
    list.SetValue("key", "");
    EXPECT_EQ(list.IndexOfName("key"), -1);
    list.SetValue("new", "1");
    EXPECT_EQ(list[list.Count() - 1], "new=1");
}

TEST(StringList, IndexErrorsRaise) {
    TStringList list{"a"};
    EXPECT_THROW(list.Strings(1), EListError);
    EXPECT_THROW(list.Delete(-1), EListError);
    EXPECT_THROW(list.Insert(3, "x"), EListError);
}

TEST(StringList, AssignCopiesAndRefusesOtherClasses) {
    TStringList a{"x", "y"};
    TStringList b;
    b.Assign(&a);
    EXPECT_EQ(Lines(b), Lines(a));
    TMemoryStream notAList;
    class Other : public TPersistent {};
    Other other;
    // A try block instead of EXPECT_THROW, because the message is compared too: it must name both
    // classes, the source by its bare name although it is local to this test.
    try {
        b.Assign(&other);
        FAIL() << "no refusal";
    } catch (const EConvertError& error) {
        EXPECT_STREQ(error.what(), "Cannot assign a Other to a TStringList");
    }
    EXPECT_THROW(b.Assign(nullptr), EConvertError);
}

TEST(StringList, FileRoundTripWritesCrLf) {
    const std::string path = std::filesystem::temp_directory_path() / "nv_stringlist_test.txt";
    TStringList list{"first", "second"};
    list.SaveToFile(path);
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str(), "first\r\nsecond\r\n");
    TStringList loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(Lines(loaded), Lines(list));
    // Removing the file also sets up the last check, which needs a path that no longer exists.
    std::filesystem::remove(path);
    EXPECT_THROW(loaded.LoadFromFile(path), EFOpenError);
}

}  // namespace
}  // namespace nv
