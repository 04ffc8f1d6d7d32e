/*
 * Looks up a scheme in lists of challenge lines and compares the line found. Each row of one table
 * holds the list, the scheme and the expected answer; a single loop runs the rows and prints the
 * name of one that fails.
 */
#include "norvane/http/nvHttpAuthorization.h"

#include <gtest/gtest.h>

#include <string>

#include "norvane/platform/StringList.h"

namespace nv {
namespace {

struct FindCase {
    const char* name;
    TStringList challenges;
    const char* scheme;
    const char* found;
};

// The scheme may stand anywhere in an entry, so "basic" finds the Digest line whose realm is
// "basic"; no match gives an empty string.
TEST(FindChallengeTest, ReturnsTheFirstEntryThatContainsTheSchemeIgnoringCase) {
    const FindCase cases[] = {
        {"digest after basic", {"Basic realm=\"a\"", "Digest realm=\"b\""}, "digest",
         "Digest realm=\"b\""},
        {"digest before basic", {"Digest realm=\"b\"", "Basic realm=\"a\""}, "digest",
         "Digest realm=\"b\""},
        {"upper-case entry", {"BASIC REALM=\"A\""}, "basic", "BASIC REALM=\"A\""},
        {"upper-case scheme", {"basic realm=\"a\""}, "BASIC", "basic realm=\"a\""},
        {"word inside another entry", {"Digest realm=\"basic\"", "Basic realm=\"a\""}, "basic",
         "Digest realm=\"basic\""},
        {"first of two", {"NTLM one", "NTLM two"}, "ntlm", "NTLM one"},
        {"none", {"NTLM", "Basic realm=\"a\""}, "negotiate", ""},
        {"empty list", {}, "basic", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TnvHttpAuthorization::FindChallenge(c.challenges, c.scheme), c.found) << c.name;
}

}  // namespace
}  // namespace nv
