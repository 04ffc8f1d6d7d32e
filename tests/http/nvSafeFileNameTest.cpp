#include "http/nvSafeFileName.h"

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
