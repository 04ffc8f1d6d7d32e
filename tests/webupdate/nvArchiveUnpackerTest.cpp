/*
 * Writes archives from lists of entries, unpacks them into a staging folder and checks either the
 * exact content that came out or the refusal and its reason. Archive and target lie side by side
 * in one temporary folder, so an entry that climbs out by one level would land where the test can
 * look for it. The unpacker lives as long as its test, so a limit or name list set on it holds for
 * the later calls too. An existing target is refused, so it must be gone before another archive
 * can unpack.
 */
#include "norvane/webupdate/nvArchiveUnpacker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/FolderContent.h"
#include "support/TempFolder.h"
#include "support/TestArchive.h"

namespace nv {
namespace {

using test::ArchiveEntry;
using test::ArchiveFormat;
using test::FolderContent;
using test::WriteArchive;

class ArchiveUnpackerTest : public ::testing::Test {
protected:
    std::string Archive() const { return folder_.File("update.archive"); }
    std::string Target() const { return folder_.File("app.staging"); }
    // The archive's entries unpacked into Target; the reason of a refusal in error.
    bool Unpack(const std::vector<ArchiveEntry>& entries, std::string& error,
                ArchiveFormat format = ArchiveFormat::TarGz) const {
        WriteArchive(Archive(), entries, format);
        return unpacker_.Unpack(Archive(), Target(), error);
    }

    test::TempFolder folder_;
    // The settings are changed directly by the tests; a new fixture object per test brings them
    // back to their defaults.
    TnvArchiveUnpacker unpacker_;
};

TEST_F(ArchiveUnpackerTest, EveryFormatUnpacksTheWholeContent) {
    // The order counts: the hard link must come after the file it names, and the Zip round removes
    // it by its index.
    const std::vector<ArchiveEntry> entries = {
        {"bin", ArchiveEntry::Folder, "", 0755},
        {"bin/program", ArchiveEntry::File, "#!/bin/sh\necho 4\n", 04755},  // the set-user-id bit is dropped
        {"./version.txt", ArchiveEntry::File, "4\n"},
        {"lib/deep/data.bin", ArchiveEntry::File, std::string(3000, 'x')},  // its folders made on the way
        {"lib/current", ArchiveEntry::Symlink, "deep/data.bin"},
        {"lib/deep/up", ArchiveEntry::Symlink, "../../version.txt"},
        {"lib/again.bin", ArchiveEntry::Hardlink, "lib/deep/data.bin"},
        {"empty", ArchiveEntry::File, ""},
    };
    // Folders are written as "<folder>" and links as "-> target". "lib" and "lib/deep" are
    // expected although no entry names them, "./version.txt" loses its "./", and the hard link
    // reads like the file it names.
    const std::map<std::string, std::string> expected = {
        {"bin", "<folder>"},
        {"bin/program", "#!/bin/sh\necho 4\n"},
        {"version.txt", "4\n"},
        {"lib", "<folder>"},
        {"lib/deep", "<folder>"},
        {"lib/deep/data.bin", std::string(3000, 'x')},
        {"lib/current", "-> deep/data.bin"},
        {"lib/deep/up", "-> ../../version.txt"},
        {"lib/again.bin", std::string(3000, 'x')},
        {"empty", ""},
    };
    for (const ArchiveFormat format :
         {ArchiveFormat::Tar, ArchiveFormat::TarGz, ArchiveFormat::TarXz, ArchiveFormat::TarZstd, ArchiveFormat::Zip}) {
        SCOPED_TRACE(static_cast<int>(format));
        // The round before left its unpacked folder here, and the unpacker would refuse to write
        // into it.
        std::filesystem::remove_all(Target());
        // Zip has no hard links.
        std::vector<ArchiveEntry> written = entries;
        std::map<std::string, std::string> unpacked = expected;
        if (format == ArchiveFormat::Zip) {
            // Index 6 is lib/again.bin, counted from 0; an entry added before it moves this
            // number.
            written.erase(written.begin() + 6);
            unpacked.erase("lib/again.bin");
        }
        std::string error;
        ASSERT_TRUE(Unpack(written, error, format)) << error;
        EXPECT_EQ(FolderContent(Target()), unpacked);
        struct stat status {};
        ASSERT_EQ(::stat(folder_.File("app.staging/bin/program").c_str(), &status), 0);
        // The mask 07777 keeps the set-user-id, set-group-id and sticky bits in the comparison.
        // With 0777 a surviving 04755 would pass as 0755.
        EXPECT_EQ(status.st_mode & 07777, 0755u);
    }
}

// Whatever the archive holds, nothing is written outside the staging folder, and a refused
// archive leaves no staging folder behind.
TEST_F(ArchiveUnpackerTest, RefusesEntriesThatLeaveTheFolderOrAreNoFiles) {
    // A reserved name also covers what lies under it: "webupdate/lastupdate.xml" is refused though
    // the list holds just "webupdate".
    unpacker_.ReservedNames = {"starter.sh", "webupdate", ".nvinstall"};
    // Link targets are followed from the folder that holds the link. "a/l" starts one level down,
    // so "../../etc" ends one level above the staging folder, while "../../version.txt" from
    // lib/deep/up in the test above starts two levels down and stays inside. "a/../../x" goes down
    // one and up two, so looking at the start of the target would not be enough.
    const struct {
        const char* what;
        std::vector<ArchiveEntry> entries;
        const char* reason;  // part of the error
    } cases[] = {
        {"absolute name", {{"/tmp/evil", ArchiveEntry::File, "x"}}, "absolute name"},
        {"dot-dot", {{"a/../../evil", ArchiveEntry::File, "x"}}, "\"..\""},
        {"dot-dot at the start", {{"../evil", ArchiveEntry::File, "x"}}, "\"..\""},
        {"link to an absolute path", {{"l", ArchiveEntry::Symlink, "/etc"}}, "points out of"},
        {"link climbing out", {{"a/l", ArchiveEntry::Symlink, "../../etc"}}, "points out of"},
        {"link climbing after descending", {{"l", ArchiveEntry::Symlink, "a/../../x"}}, "points out of"},
        {"file through a link", {{"l", ArchiveEntry::Symlink, "sub"}, {"l/x", ArchiveEntry::File, "x"}}, "under a link"},
        {"hard link out", {{"h", ArchiveEntry::Hardlink, "/etc/passwd"}}, "absolute name"},
        {"hard link up", {{"h", ArchiveEntry::Hardlink, "../outside"}}, "\"..\""},
        {"hard link to nothing before it", {{"h", ArchiveEntry::Hardlink, "later"}, {"later", ArchiveEntry::File, "x"}},
         "no file of the archive"},
        {"character device", {{"null", ArchiveEntry::Device}}, "device, FIFO"},
        {"FIFO", {{"pipe", ArchiveEntry::Fifo}}, "device, FIFO"},
        {"a name twice", {{"a", ArchiveEntry::File, "1"}, {"a", ArchiveEntry::File, "2"}}, "twice"},
        {"a link over a file", {{"a", ArchiveEntry::File, "1"}, {"a", ArchiveEntry::Symlink, "b"}}, "twice"},
        {"the starter script", {{"starter.sh", ArchiveEntry::File, "x"}}, "keeps for itself"},
        {"the update folder", {{"webupdate/lastupdate.xml", ArchiveEntry::File, "x"}}, "keeps for itself"},
        {"the marker", {{".nvinstall", ArchiveEntry::File, "x"}}, "keeps for itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(Unpack(c.entries, error));
        // The reason is compared too, so that a case refused for some other cause does not pass.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(Target()));
        // This path is outside the temporary folder, so a file of that name left by something else
        // fails the test.
        EXPECT_FALSE(std::filesystem::exists("/tmp/evil"));
        // Both dot-dot file entries would end here: app.staging/a/../../evil and
        // app.staging/../evil are the same place.
        EXPECT_FALSE(std::filesystem::exists(folder_.File("evil")));
        EXPECT_FALSE(std::filesystem::exists(folder_.File("outside")));
    }
}

TEST_F(ArchiveUnpackerTest, RefusesContentPastTheBoundOrTheFreeSpaceBeforeWriting) {
    // Twenty mebibytes of zeros pack into a few kibibytes.
    const std::vector<ArchiveEntry> bomb = {{"a", ArchiveEntry::File, std::string(10 << 20, '\0')},
                                            {"b", ArchiveEntry::File, std::string(10 << 20, '\0')}};
    // The bound is 15 728 640 bytes. One entry of 10 MiB fits and both together, 20 MiB, do not,
    // so the sizes have to be added up over the entries.
    unpacker_.SetMaxSize(15 << 20);
    std::string error;
    EXPECT_FALSE(Unpack(bomb, error));
    EXPECT_NE(error.find("larger than 15728640 bytes"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Target()));

    // A full disk: the listing's sizes are compared with the free space first.
    unpacker_.SetMaxSize(100 << 20);
    // Replaces the measured free space by a fixed 5 242 880 bytes, which makes the figure in the
    // message predictable on every machine.
    unpacker_.FreeSpace = [](const std::string&) -> std::int64_t { return 5 << 20; };
    EXPECT_FALSE(Unpack(bomb, error));
    EXPECT_NE(error.find("the disk has 5242880 bytes free"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Target()));

    unpacker_.SetMaxEntries(3);
    // Takes the fixed figure away again; the four entries are empty, so their number alone
    // decides.
    unpacker_.FreeSpace = nullptr;
    EXPECT_FALSE(Unpack({{"1", ArchiveEntry::File}, {"2", ArchiveEntry::File}, {"3", ArchiveEntry::File},
                         {"4", ArchiveEntry::File}},
                        error));
    EXPECT_NE(error.find("more than 3 entries"), std::string::npos) << error;
}

TEST_F(ArchiveUnpackerTest, RefusesWhatIsNoArchiveAndAnExistingFolder) {
    folder_.WriteFile("update.archive", "no archive at all");
    std::string error;
    // Called directly, since the fixture's Unpack would first write a proper archive over this
    // file.
    EXPECT_FALSE(unpacker_.Unpack(Archive(), Target(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(Target()));

    // A damaged archive: the checking pass reads it whole before anything is written.
    WriteArchive(Archive(), {{"a", ArchiveEntry::File, std::string(200000, 'a')}});
    // Half of the compressed stream is left, so it begins like a proper archive and the damage
    // shows only on reading further.
    std::filesystem::resize_file(Archive(), std::filesystem::file_size(Archive()) / 2);
    EXPECT_FALSE(unpacker_.Unpack(Archive(), Target(), error));
    EXPECT_FALSE(std::filesystem::exists(Target()));

    // What is at the target already is not written into.
    folder_.WriteFile("app.staging/mine", "kept");
    WriteArchive(Archive(), {{"a", ArchiveEntry::File, "x"}});
    EXPECT_FALSE(unpacker_.Unpack(Archive(), Target(), error));
    // A refusal cleans up the staging folder, but not one that was there before the call; removing
    // it here would lose somebody's files.
    EXPECT_EQ(folder_.ReadFile("app.staging/mine"), "kept");
}

}  // namespace
}  // namespace nv
