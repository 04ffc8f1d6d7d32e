#include "norvane/http/nvSafeFileName.h"

#include <gtest/gtest.h>

#include <string>

namespace nv {
namespace {

TEST(SafeFileName, NamesNeverLeaveTheirFolder) {
    const struct {
        std::string name;
        std::string safe;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"name with blanks.txt", "name with blanks.txt"},
        {"/etc/passwd", "_etc_passwd"},
        {"../../x", ".._.._x"},
        {"..\\..\\x", ".._.._x"},
        {"ctl\x01name\x7F", "ctl_name_"},
        {"line\r\nbreak", "line__break"},
        {".", "_"},
        {"..", "_"},
        {"...", "_"},
        {"", "_"},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;
}

TEST(PlainFileName, TheLastComponentOfAPathOrNothing) {
    const struct {
        std::string given;
        std::string plain;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"../../evil.sh", "evil.sh"},
        {"C:\\Windows\\x.dll", "x.dll"},
        {"  padded.txt ", "padded.txt"},
        {"dir/", ""},
        {"..", ""},
        {"...", ""},
        {"", ""},
        {"a*b?.txt", "a_b_.txt"},
        {"tab\tname", "tab_name"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlainFileName(c.given), c.plain) << c.given;
    EXPECT_EQ(PlainFileName("x/" + std::string(300, 'n') + ".bin").size(), MaxSafeFileNameLength);
}

TEST(SafeFileName, LongNamesAreShortenedAndStayDistinct) {
    const std::string head(300, 'a');
    const std::string first = SafeFileName(head + "1.txt");
    const std::string second = SafeFileName(head + "2.txt");
    EXPECT_EQ(first.size(), MaxSafeFileNameLength);
    EXPECT_EQ(first.substr(0, 100), head.substr(0, 100));
    EXPECT_TRUE(first.ends_with(".txt"));
    EXPECT_NE(first, second);
    const std::string exact(MaxSafeFileNameLength, 'b');
    EXPECT_EQ(SafeFileName(exact), exact);
}

}  // namespace
}  // namespace nv
