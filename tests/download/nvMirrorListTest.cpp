/*
 * Checks how download parts are shared out between the URL and its mirrors: each row fills a fresh
 * list, drops mirrors, compares six parts, then resets the list and rechecks part 1.
 */
#include "norvane/download/nvMirrorList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv {
namespace {

TEST(MirrorList, PartsTakeTheUrlAndTheMirrorsInUseInTurn) {
    const struct {
        const char* name;
        std::vector<std::string> mirrors, dropped;
        std::vector<std::string> parts;  // of parts 0..5; "" is the URL
    } cases[] = {
        {"none", {}, {}, {"", "", "", "", "", ""}},
        {"one", {"a"}, {}, {"", "a", "", "a", "", "a"}},
        {"two", {"a", "b"}, {}, {"", "a", "b", "", "a", "b"}},
        {"one of two dropped", {"a", "b"}, {"a"}, {"", "b", "", "b", "", "b"}},
        {"all dropped", {"a", "b"}, {"b", "a"}, {"", "", "", "", "", ""}},
        {"empty lines are no address", {"", "a", ""}, {}, {"", "a", "", "a", "", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TnvMirrorList list;
        for (const std::string& mirror : c.mirrors) list.Addresses().Add(mirror);
        for (const std::string& mirror : c.dropped) list.Drop(mirror);
        std::vector<std::string> parts;
        // Six parts make two full rounds with two mirrors, so the wrap shows: part 3 is the URL
        // again.
        for (int i = 0; i < 6; ++i) parts.push_back(list.AddressOfPart(i));
        EXPECT_EQ(parts, c.parts);
        list.Reset();  // a new download uses every mirror again
        // With a dropped, part 1 went to b; after the reset it is a again. The literal "a" suits
        // an empty first mirror only while a is the next non-empty one.
        EXPECT_EQ(list.AddressOfPart(1), c.mirrors.empty()      ? ""
                                         : c.mirrors[0].empty() ? "a"
                                                                : c.mirrors[0]);
    }
}

}  // namespace
}  // namespace nv
