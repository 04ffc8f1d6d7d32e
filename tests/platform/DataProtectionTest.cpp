/*
 * Tests the sealing of secrets with a per-user key kept in a file under the configuration folder.
 * Each test points XDG_CONFIG_HOME at a temporary folder, so the first ProtectData call there
 * makes a new key. UnprotectData has two ways to fail, and the tests keep them apart: it returns
 * nullopt for data it can't open, including when there is no key file, and throws
 * EDataProtectionError when a key file exists but is unacceptable.
 */
#include "norvane/platform/DataProtection.h"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace nv {
namespace {

namespace fs = std::filesystem;

// Points the user's configuration folder (and with it the key file) at a fresh temporary folder.
class DataProtectionTest : public ::testing::Test {
protected:
    // Changes the environment alone and creates nothing, so tests can see whether the code under
    // test makes the folder. KeyFile keeps naming the file under "config".
    void UseConfig(const std::string& name) {
        ::setenv("XDG_CONFIG_HOME", (home_ + "/" + name).c_str(), 1);
    }
    std::string KeyFile() const { return home_ + "/config/norvane/protection.key"; }

    // A file that can't be opened reads as an empty string.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the mode changes. chmod then sets the exact mode, whatever the umask.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    }
    static unsigned Mode(const std::string& path) {
        struct stat info {};
        // lstat looks at the entry itself and does not follow a link; the mask drops the file type
        // and keeps the permission bits.
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }

    // The three members depend on one another in this order: the folder gives the path, and the
    // path gives the variable's value.
    test::TempFolder folder_;
    std::string home_ = folder_.Path();
    test::ScopedEnvironment config_{"XDG_CONFIG_HOME", home_ + "/config"};
};

TEST_F(DataProtectionTest, RoundTripHidesTheClearText) {
    // Empty, very short, non-ASCII, with embedded NULs, and long. The NUL case passes its length,
    // 4 + 1 + 3 + 1 + 5 = 14, because a plain literal would end at the first NUL.
    const std::string values[] = {
        "",
        "p",
        "proxy-password",
        "p\xc3\xa4sswort \xe2\x82\xac",
        std::string("with\0NUL\0bytes", 14),
        std::string(5000, 'z'),
    };
    for (const auto& clear : values) {
        const std::string sealed = ProtectData(clear);
        EXPECT_TRUE(IsProtectedData(sealed)) << clear;
        EXPECT_EQ(UnprotectData(sealed), clear);
        // One or two characters could turn up in the sealed bytes by chance, so shorter values are
        // not searched for.
        if (clear.size() >= 4) {
            EXPECT_EQ(sealed.find(clear.substr(0, 4)), std::string::npos)
                << "clear text shows in the protected bytes";
        }
    }
}

TEST_F(DataProtectionTest, ClearValuesAreNotTakenForProtectedOnes) {
    // The mark is six bytes and starts with a NUL, which the third value lacks. The last value has
    // the mark but is 6 + 27 = 33 bytes long, one too few.
    const std::string clear[] = {
        "",
        "secret",
        "NVDP and some more text to be long enough for a header",
        std::string("\0NVDP\x01", 6),                      // the mark alone is too short
        std::string("\0NVDP\x01", 6) + std::string(27, 'x'),  // one byte short of a tag
    };
    for (const auto& value : clear) {
        EXPECT_FALSE(IsProtectedData(value)) << value;
        EXPECT_EQ(UnprotectData(value), std::nullopt) << value;
    }
}

TEST_F(DataProtectionTest, AnyChangedByteIsRejected) {
    const std::string sealed = ProtectData("proxy-password");
    for (std::size_t position = 0; position < sealed.size(); ++position) {
        // Lowest bit, highest bit, and all bits. No value is 0, so each XOR changes the byte, and
        // the loop covers the mark as well as the sealed content.
        for (const unsigned char flip : {0x01, 0x80, 0xff}) {
            std::string changed = sealed;
            changed[position] = static_cast<char>(changed[position] ^ flip);
            EXPECT_EQ(UnprotectData(changed), std::nullopt)
                << "byte " << position << " xor " << int(flip);
        }
    }
    // Lengths 0 to one less than the full size, so no shortened form may open.
    for (std::size_t length = 0; length < sealed.size(); ++length)
        EXPECT_EQ(UnprotectData(sealed.substr(0, length)), std::nullopt) << "cut to " << length;
    EXPECT_EQ(UnprotectData(sealed + '\0'), std::nullopt) << "one byte added";
    EXPECT_EQ(UnprotectData(sealed), "proxy-password") << "the original still opens";
}

TEST_F(DataProtectionTest, AnotherUsersKeyCannotOpenIt) {
    const std::string sealed = ProtectData("proxy-password");
    UseConfig("other");
    EXPECT_EQ(UnprotectData(sealed), std::nullopt) << "no key file at all";
    EXPECT_FALSE(fs::exists(home_ + "/other")) << "opening must not make a key";
    // The same clear text as before, now sealed under a second key that this call makes in the
    // other folder.
    const std::string otherSealed = ProtectData("proxy-password");
    EXPECT_EQ(UnprotectData(sealed), std::nullopt) << "another key";
    EXPECT_EQ(UnprotectData(otherSealed), "proxy-password");
    // Back to the first key file, which is still in place. The key has to follow the variable at
    // each call: one remembered from the other folder would open the wrong value here.
    UseConfig("config");
    EXPECT_EQ(UnprotectData(otherSealed), std::nullopt);
    EXPECT_EQ(UnprotectData(sealed), "proxy-password");
}

TEST_F(DataProtectionTest, EachCallUsesAFreshNonce) {
    const std::string first = ProtectData("proxy-password");
    const std::string second = ProtectData("proxy-password");
    // The same text under the same key must still give different bytes, so that equal secrets
    // can't be recognised by comparing what is stored. The length stays equal.
    EXPECT_NE(first, second);
    EXPECT_EQ(first.size(), second.size());
    EXPECT_EQ(UnprotectData(first), "proxy-password");
    EXPECT_EQ(UnprotectData(second), "proxy-password");
}

TEST_F(DataProtectionTest, KeyFileIsMadeOnFirstUseForTheOwnerOnly) {
    EXPECT_EQ(ProtectionKeyFile(), KeyFile());
    // Asking for the path must not create the file.
    EXPECT_FALSE(fs::exists(KeyFile()));
    // With a umask of 0 nothing is masked out, so the modes seen below are those the code asks for
    // itself. The umask belongs to the whole process and is put back right after the call.
    const mode_t old = ::umask(0);  // the modes must not depend on the caller's umask
    const std::string sealed = ProtectData("x");
    ::umask(old);
    ASSERT_TRUE(fs::is_regular_file(KeyFile()));
    EXPECT_EQ(Mode(KeyFile()), 0600u);
    EXPECT_EQ(Mode(home_ + "/config/norvane"), 0700u);
    EXPECT_EQ(Mode(home_ + "/config"), 0700u);
    const std::string key = ReadFile(KeyFile());
    EXPECT_EQ(key.size(), 32u);

    ProtectData("y");
    // A replaced key would make whatever was sealed earlier unreadable.
    EXPECT_EQ(ReadFile(KeyFile()), key) << "a second call must keep the key";
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(home_ + "/config/norvane"))
        files.push_back(entry.path().filename().string());
    // The folder must hold the key file and nothing else once the key has been made.
    EXPECT_EQ(files, std::vector<std::string>{"protection.key"}) << "temporary file left";
}

TEST_F(DataProtectionTest, UnsafeKeyFilesAreRefused) {
    // Of the right length, so that in the cases of mode and file type the content can't be the
    // reason for the refusal.
    const std::string goodKey(32, '\x42');
    struct Case {
        const char* label;
        std::function<void(const std::string& file)> make;
    };
    const Case cases[] = {
        {"readable by the group", [&](auto& f) { WriteFile(f, goodKey, 0640); }},
        {"readable by everyone", [&](auto& f) { WriteFile(f, goodKey, 0644); }},
        {"writable by others", [&](auto& f) { WriteFile(f, goodKey, 0602); }},
        {"executable by the group", [&](auto& f) { WriteFile(f, goodKey, 0610); }},
        {"too short", [&](auto& f) { WriteFile(f, goodKey.substr(1), 0600); }},
        {"too long", [&](auto& f) { WriteFile(f, goodKey + "!", 0600); }},
        {"empty", [&](auto& f) { WriteFile(f, "", 0600); }},
        {"a folder", [&](auto& f) { fs::create_directory(f); }},
        {"a link to a good key",
         [&](auto& f) {
             // The target alone would be accepted, with its size and mode both right; being
             // reached through a link is what must be refused.
             WriteFile(f + ".real", goodKey, 0600);
             fs::create_symlink(f + ".real", f);
         }},
    };
    for (const auto& c : cases) {
        // Cleared for each case, as otherwise the folder or link of one case would be in the way
        // of another.
        fs::remove_all(home_ + "/config");
        fs::create_directories(home_ + "/config/norvane");
        c.make(KeyFile());
        // fs::status follows links, so in the link case this is the target's mode. It is compared
        // again at the end to show that the file was refused and not quietly corrected.
        const auto before = fs::status(KeyFile()).permissions();
        try {
            ProtectData("proxy-password");
            ADD_FAILURE() << c.label << ": ProtectData used the key";
        } catch (const EDataProtectionError& error) {
            // The message has to name the key file, so that the user knows what to repair.
            EXPECT_NE(std::string(error.what()).find(KeyFile()), std::string::npos)
                << c.label << ": " << error.what();
        }
        // 6 + 40 = 46 bytes with the mark in front, long enough to pass as protected data, so the
        // key is looked at. A shorter value would give nullopt without reaching it.
        const std::string sealed = std::string("\0NVDP\x01", 6) + std::string(40, 'x');
        EXPECT_THROW(UnprotectData(sealed), EDataProtectionError) << c.label;
        EXPECT_EQ(fs::status(KeyFile()).permissions(), before) << c.label << ": file changed";
    }
}

TEST_F(DataProtectionTest, KeyFileOfAnotherUserIsRefused) {
    // Giving a file away takes root rights, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    fs::create_directories(home_ + "/config/norvane");
    // Length and mode are those of an acceptable key, which leaves the owner as the sole reason to
    // refuse it.
    WriteFile(KeyFile(), std::string(32, '\x42'), 0600);
    ASSERT_EQ(::chown(KeyFile().c_str(), 12345, 12345), 0);
    EXPECT_THROW(ProtectData("x"), EDataProtectionError);
}

TEST_F(DataProtectionTest, RacingFirstUsersShareOneKey) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 10; ++round) {
        fs::remove_all(home_ + "/config");
        // Sized beforehand, so each thread writes to its own element and the vector is not
        // reallocated meanwhile.
        std::vector<std::string> sealed(kThreads);
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                // Holds the threads until the last has arrived, so that their calls meet while
                // there is no key file yet. The outcome depends on timing, hence the ten rounds.
                start.arrive_and_wait();
                sealed[i] = ProtectData("value " + std::to_string(i));
            });
        // The values are opened after all threads have ended, with the key that is left on file. A
        // thread that sealed with a key of its own which lost the race would show up here.
        for (auto& thread : threads) thread.join();
        for (int i = 0; i < kThreads; ++i)
            EXPECT_EQ(UnprotectData(sealed[i]), "value " + std::to_string(i))
                << "round " << round << ": thread " << i << " used a key that was replaced";
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(home_ + "/config/norvane"))
            files.push_back(entry.path().filename().string());
        // The threads that lost the race must not leave temporary files behind either.
        EXPECT_EQ(files, std::vector<std::string>{"protection.key"}) << "round " << round;
    }
}

}  // namespace
}  // namespace nv
