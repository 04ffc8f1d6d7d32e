/*
 * Drives a store of named binary and string values, grouped into registry-style keys, against real
 * files in a temporary folder. Each key is a JSON file below norvane/registry, and many tests
 * reach past the store to create, damage, move or inspect that file and then check what the store
 * makes of it. The fixture redirects XDG_CONFIG_HOME before a test body runs, so a store made in
 * the body works below that folder. Besides round trips, the tests fix which key paths are
 * refused, which permissions files get, what a failed write leaves behind and how two threads
 * share one key.
 */
#include "norvane/platform/RegistryStore.h"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

namespace nv {
namespace {

namespace fs = std::filesystem;

// Points the user's configuration folder at a fresh temporary folder for each test.
class RegistryStoreTest : public ::testing::Test {
protected:
    // Spelled out here rather than asked from a store, so tests can reach key files behind the
    // store's back. The key path test checks that RootFolder() returns the same path.
    std::string Root() const { return home_ + "/config/norvane/registry"; }

    // A missing file reads as an empty string, because a stream that failed to open is at its end
    // at once.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next store call.
    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    // The mask drops the file type bits that st_mode also carries but keeps setuid, setgid and
    // sticky, so a comparison with 0700 also fails on a stray special bit.
    static unsigned Mode(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // Every entry below the folder, relative to it.
    static std::set<std::string> Listing(const std::string& folder) {
        // A set makes comparisons independent of the order in which the directory is walked.
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.insert(fs::relative(entry.path(), folder).string());
        return names;
    }

    // The declaration order matters: home_ is built from folder_ and config_ from home_, and
    // members are initialized in this order. They are destroyed in reverse, so config_ ends before
    // the folder it points at.
    test::TempFolder folder_;
    std::string home_ = folder_.Path();
    test::ScopedEnvironment config_{"XDG_CONFIG_HOME", home_ + "/config"};
};

// Returns 256 bytes, 0 to 255 in order. The counter is an int because an unsigned char would wrap
// from 255 to 0 and never end the loop.
std::string AllByteValues() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

TEST_F(RegistryStoreTest, ValuesSurviveInAFreshStore) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    // Binary data is stored as base64, which turns 3 bytes into 4 characters, so the length modulo
    // 3 decides the padding: "A" becomes QQ==, "AB" becomes QUI= and "ABC" becomes QUJD. The
    // explicit length 4 is needed because a plain literal would end at its leading NUL.
    const Case binaries[] = {
        {"empty", ""},
        {"one byte, two padding characters", "A"},
        {"two bytes, one padding character", "AB"},
        {"three bytes, no padding", "ABC"},
        {"NUL and high bytes", std::string("\0\x01\xff\xfe", 4)},
        {"every byte value", AllByteValues()},
        {"large", std::string(100000, '\x5a')},
    };
    // The UTF-8 literal is split before the "e" because a hex escape takes every hex digit that
    // follows, and "\x9fe" would be read as one escape.
    const Case strings[] = {
        {"empty", ""},
        {"plain", "http://proxy.example:8080"},
        {"UTF-8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
        {"JSON syntax", "{\"a\": [1, \"\\\\\"]}\n\ttab"},
    };
    {
        // This store is gone at the end of the block, so the reads below can only be answered from
        // disk.
        TRegistryStore store;
        ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader", true));
        for (const auto& c : binaries) store.WriteBinary(std::string("bin ") + c.label, c.bytes);
        for (const auto& c : strings) store.WriteString(std::string("str ") + c.label, c.bytes);
    }
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader", false));
    for (const auto& c : binaries) {
        const std::string name = std::string("bin ") + c.label;
        EXPECT_EQ(store.ReadBinary(name), c.bytes) << c.label;
        EXPECT_TRUE(store.ValueExists(name)) << c.label;
        // A value read as the wrong type counts as absent; it is neither converted nor an error,
        // although ValueExists still reports it.
        EXPECT_EQ(store.ReadString(name), std::nullopt) << c.label << ": read as the other type";
    }
    for (const auto& c : strings) {
        const std::string name = std::string("str ") + c.label;
        EXPECT_EQ(store.ReadString(name), c.bytes) << c.label;
        EXPECT_TRUE(store.ValueExists(name)) << c.label;
        EXPECT_EQ(store.ReadBinary(name), std::nullopt) << c.label << ": read as the other type";
    }
}

TEST_F(RegistryStoreTest, WritingAValueAgainReplacesItAndItsType) {
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
    store.WriteBinary("Data", "first");
    store.WriteBinary("Data", "second");
    EXPECT_EQ(store.ReadBinary("Data"), "second");
    // The name identifies the value, not the name plus type: the string takes the place of the
    // binary value instead of standing beside it.
    store.WriteString("Data", "text now");
    EXPECT_EQ(store.ReadBinary("Data"), std::nullopt);
    EXPECT_EQ(store.ReadString("Data"), "text now");
}

TEST_F(RegistryStoreTest, AbsentKeysAndValues) {
    TRegistryStore store;
    EXPECT_FALSE(store.KeyExists("Software\\Norvane"));
    EXPECT_FALSE(store.OpenKey("Software\\Norvane", false));
    EXPECT_EQ(store.CurrentPath(), "");
    // This has to come before the first open with create set to true, which makes the folder.
    EXPECT_FALSE(fs::exists(home_ + "/config")) << "looking up a key must create nothing";

    // No key open: reads find nothing, changes are refused.
    EXPECT_EQ(store.ReadBinary("Data"), std::nullopt);
    EXPECT_EQ(store.ReadString("Data"), std::nullopt);
    EXPECT_FALSE(store.ValueExists("Data"));
    EXPECT_THROW(store.WriteBinary("Data", "x"), ERegistryError);
    EXPECT_THROW(store.WriteString("Data", "x"), ERegistryError);
    EXPECT_THROW(store.DeleteValue("Data"), ERegistryError);

    // An open key without the value.
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
    EXPECT_TRUE(store.KeyExists("Software\\Norvane"));
    EXPECT_TRUE(store.OpenKey("Software\\Norvane", false)) << "an empty key exists";
    EXPECT_EQ(store.ReadBinary("Data"), std::nullopt);
    EXPECT_EQ(store.ReadString("Data"), std::nullopt);
    EXPECT_FALSE(store.ValueExists("Data"));
    // With a key open, deleting an absent value is a normal false; only the missing open key above
    // makes it throw.
    EXPECT_FALSE(store.DeleteValue("Data"));

    // A failed open closes the key that was open.
    EXPECT_FALSE(store.OpenKey("Software\\Other", false));
    EXPECT_THROW(store.WriteBinary("Data", "x"), ERegistryError);
}

TEST_F(RegistryStoreTest, KeyPathsMapToFilesBelowTheRegistryFolder) {
    struct Case {
        std::string key;
        std::string path;  // normalized key path
        std::string file;  // relative to the registry folder
    };
    // Both separators are accepted, one leading separator is dropped, and the normalized path is
    // joined with backslashes. Three dots or a leading dot make an ordinary name. The longest name
    // has 250 characters, so with ".json" the file name reaches 255 bytes, the usual limit of
    // Linux file systems.
    const Case cases[] = {
        {"Software\\Norvane\\Downloader", "Software\\Norvane\\Downloader",
         "Software/Norvane/Downloader.json"},
        {"Software/Norvane/Downloader", "Software\\Norvane\\Downloader",
         "Software/Norvane/Downloader.json"},
        {"\\Software\\Mixed/Separators", "Software\\Mixed\\Separators",
         "Software/Mixed/Separators.json"},
        {"Single", "Single", "Single.json"},
        {"Dots\\.hidden\\...\\a.b", "Dots\\.hidden\\...\\a.b", "Dots/.hidden/.../a.b.json"},
        {"Space s\\\xc3\xa4\\json", "Space s\\\xc3\xa4\\json", "Space s/\xc3\xa4/json.json"},
        {std::string(250, 'n'), std::string(250, 'n'), std::string(250, 'n') + ".json"},
    };
    for (const auto& c : cases) {
        // The store is new for each case but the folder is shared, so the first two spellings must
        // arrive at the same file.
        TRegistryStore store;
        EXPECT_EQ(store.RootFolder(), Root());
        ASSERT_TRUE(store.OpenKey(c.key, true)) << c.key;
        EXPECT_EQ(store.CurrentPath(), c.path);
        store.WriteString("Name", c.key);
        EXPECT_TRUE(fs::is_regular_file(Root() + "/" + c.file)) << c.key;
        EXPECT_TRUE(store.KeyExists(c.path)) << c.key;
    }
}

TEST_F(RegistryStoreTest, HostileKeyPathsAreRefusedAndCreateNothing) {
    // A doubled or trailing separator leaves an empty name, which is refused anywhere in the path.
    // A name ending in ".json" is refused because a key also has a folder of its own name: the
    // folder of "Downloader.json" would collide with the value file of "Downloader". At 251
    // characters the file name would need 256 bytes.
    const std::string hostile[] = {
        "",
        "\\",
        "/",
        "..",
        ".",
        "..\\..\\etc\\passwd",
        "Software\\..\\..\\escape",
        "Software/../../escape",
        "Software\\.\\Norvane",
        "Software\\\\Norvane",
        "Software//Norvane",
        "\\\\Software",
        "Software\\",
        std::string("Soft\0ware", 9),
        std::string("Software\\\0", 10),
        "Downloader.json",
        "Software\\Downloader.json\\Sub",
        std::string(251, 'n'),
    };
    for (const auto& key : hostile) {
        TRegistryStore store;
        EXPECT_THROW(store.OpenKey(key, true), ERegistryError) << key;
        EXPECT_THROW(store.OpenKey(key, false), ERegistryError) << key;
        EXPECT_THROW(store.KeyExists(key), ERegistryError) << key;
        EXPECT_THROW(store.DeleteKey(key), ERegistryError) << key;
        // EXPECT_THROW discards the exception, so the call is repeated to look at its text. rfind
        // with position 0 can only match at the start, which makes this a prefix check.
        try {
            store.OpenKey(key, true);
        } catch (const ERegistryError& error) {
            EXPECT_EQ(std::string(error.what()).rfind("Invalid registry key", 0), 0u)
                << error.what();
        }
        EXPECT_EQ(store.CurrentPath(), "");
    }
    // Lists the whole temporary home, so even an empty configuration folder would be noticed.
    EXPECT_EQ(Listing(home_), std::set<std::string>{}) << "a refused key made a file";
}

TEST_F(RegistryStoreTest, DamagedKeyFileReadsAsEmptyKeyAndCanBeRewritten) {
    // The texts go from no JSON at all, through JSON that is not an object, to entries with a
    // missing, mistyped or unknown field. Two of them probe base64 strictness: "QUJ" has 3
    // characters, not a multiple of 4, while " QUJ" has 4 but starts with a character outside the
    // alphabet.
    const std::string damaged[] = {
        "",
        "not json",
        "{\"Data\": {\"type\": \"binary\", \"data\": \"QUJD\"",  // cut short
        std::string("\xff\xfe\0\x01", 4),
        "[1, 2, 3]",
        "\"just a text\"",
        "{\"Data\": 5}",
        "{\"Data\": {\"type\": \"binary\"}}",
        "{\"Data\": {\"data\": \"QUJD\"}}",
        "{\"Data\": {\"type\": \"binary\", \"data\": 17}}",
        "{\"Data\": {\"type\": \"floppy\", \"data\": \"QUJD\"}}",
        "{\"Data\": {\"type\": \"binary\", \"data\": \"@@@@\"}}",
        "{\"Data\": {\"type\": \"binary\", \"data\": \"QUJ\"}}",
        "{\"Data\": {\"type\": \"binary\", \"data\": \" QUJ\"}}",
        "{\"Data\": {\"type\": 1, \"data\": \"QUJD\"}}",
    };
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
    const std::string file = Root() + "/Software/Norvane.json";
    for (const auto& text : damaged) {
        // Overwrites what the previous round's write left, so each round starts from a damaged
        // file.
        WriteFile(file, text);
        EXPECT_EQ(store.ReadBinary("Data"), std::nullopt) << text;
        EXPECT_EQ(store.ReadString("Data"), std::nullopt) << text;
        EXPECT_FALSE(store.ValueExists("Data")) << text;
        // The key still exists while its content is unreadable, so opening it without creating
        // succeeds.
        EXPECT_TRUE(store.OpenKey("Software\\Norvane", false)) << text;
        store.WriteBinary("Other", "fresh");
        EXPECT_EQ(store.ReadBinary("Other"), "fresh") << text;
    }
}

TEST_F(RegistryStoreTest, DamagedValueLeavesItsNeighboursReadable) {
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
    // The file changes while the key is open, so the reads below pass only if the store goes back
    // to the file instead of keeping the content from OpenKey.
    WriteFile(Root() + "/Software/Norvane.json",
              "{\"Bad\": {\"type\": \"binary\", \"data\": \"!!!!\"},"
              " \"Good\": {\"type\": \"binary\", \"data\": \"QUJD\"}}");
    EXPECT_EQ(store.ReadBinary("Bad"), std::nullopt);
    EXPECT_EQ(store.ReadBinary("Good"), "ABC");
    // Adding a value to a file with a damaged entry must carry the readable neighbour over.
    store.WriteString("New", "n");
    EXPECT_EQ(store.ReadBinary("Good"), "ABC");
}

TEST_F(RegistryStoreTest, FoldersArePrivateAndKeyFilesOwnerOnly) {
    // The expected modes are the same under each mask, so the store cannot rely on the umask. A
    // folder made with the default 0777 would end up as 0755 under 022 and fail here.
    const mode_t umasks[] = {0, 022, 077};
    for (const mode_t mask : umasks) {
        const mode_t old = ::umask(mask);
        // Folders left from the previous round would keep their modes and hide what this umask
        // does.
        fs::remove_all(home_ + "/config");
        TRegistryStore store;
        ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader", true));
        store.WriteBinary("Data", "x");
        ::umask(old);
        // Downloader has no subkeys, yet its folder is expected too: creating a key makes a folder
        // next to its value file.
        for (const std::string& folder :
             {home_ + "/config", home_ + "/config/norvane", Root(), Root() + "/Software",
              Root() + "/Software/Norvane", Root() + "/Software/Norvane/Downloader"})
            EXPECT_EQ(Mode(folder), 0700u) << folder << " with umask " << mask;
        EXPECT_EQ(Mode(Root() + "/Software/Norvane/Downloader.json"), 0600u)
            << "umask " << mask;
    }
    // A key file that someone opened up is private again after the next write.
    const std::string file = Root() + "/Software/Norvane/Downloader.json";
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader", false));
    store.WriteBinary("Data", "y");
    EXPECT_EQ(Mode(file), 0600u);
}

// Restores the file size limit and the signal it raises when a test is done with them.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // The signal is ignored before the limit drops, since the default action of SIGXFSZ ends
        // the process.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write beyond it then fails with EFBIG
        rlimit limit = old_;
        // Only the soft limit is lowered. With the hard limit untouched, the destructor can raise
        // it again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes back first, so the low limit is never in force
    // together with the default signal action.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(RegistryStoreTest, FailedWriteKeepsTheOldKeyFile) {
    struct Case {
        const char* label;
        std::function<void(TRegistryStore&)> write;
    };
    // Each case has to fail with ERegistryError for a different reason. "\xc3" opens a two-byte
    // UTF-8 sequence that is never finished, and "\xff" occurs in no UTF-8 text.
    const Case cases[] = {
        {"the disk refuses the write half way",
         [](TRegistryStore& store) {
             // The 65536 bytes become 87384 base64 characters, far beyond 4096, so the write
             // breaks off with part of the data written. The limit applies to the whole process
             // and ends with the lambda, also when the write throws, before the checks below run.
             FileSizeLimit limit(4096);
             store.WriteBinary("Data", std::string(64 * 1024, 'x'));
         }},
        {"a text that is not UTF-8",
         [](TRegistryStore& store) { store.WriteString("Text", "bad \xff\xfe text"); }},
        {"a value name that is not UTF-8",
         [](TRegistryStore& store) { store.WriteBinary("bad \xc3", "x"); }},
        {"the key was deleted by someone else",
         [this](TRegistryStore& store) {
             // Moves the parent folder away with the key file inside it. The write must fail
             // instead of building the path anew; the handler then puts the folder back, so the
             // common checks find the old file, and rethrows for EXPECT_THROW.
             fs::rename(Root() + "/Software", home_ + "/moved");
             try {
                 store.WriteBinary("Data", "new");
             } catch (...) {
                 fs::rename(home_ + "/moved", Root() + "/Software");
                 throw;
             }
         }},
    };
    const std::string file = Root() + "/Software/Norvane.json";
    for (const auto& c : cases) {
        fs::remove_all(home_ + "/config");
        TRegistryStore store;
        ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
        store.WriteBinary("Data", "old");
        const std::string before = ReadFile(file);
        EXPECT_THROW(c.write(store), ERegistryError) << c.label;
        EXPECT_EQ(ReadFile(file), before) << c.label;
        EXPECT_EQ(store.ReadBinary("Data"), "old") << c.label;
        // Exactly two entries may be left, the key's own folder and its value file; a leftover of
        // the failed write would be a third.
        EXPECT_EQ(Listing(Root() + "/Software"), (std::set<std::string>{"Norvane", "Norvane.json"}))
            << c.label << ": a temporary file was left behind";
    }
}

TEST_F(RegistryStoreTest, ErrorTextsDoNotCarryTheValue) {
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
    try {
        // The trailing byte is not valid UTF-8, which forces the failure; the message must name
        // the key but not quote the text.
        store.WriteString("Password", "s3cret\xff");
        FAIL() << "a text that is not UTF-8 was stored";
    } catch (const ERegistryError& error) {
        EXPECT_EQ(std::string(error.what()).find("s3cret"), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("Software\\Norvane"), std::string::npos);
    }
}

TEST_F(RegistryStoreTest, DeleteValueAndKey) {
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader\\Sub", true));
    store.WriteBinary("Deep", "d");
    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader", true));
    store.WriteBinary("Data", "1");
    store.WriteString("Keep", "2");
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", true));
    store.WriteString("Parent", "p");

    // Parents of a created key exist as keys too.
    EXPECT_TRUE(store.KeyExists("Software"));

    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Downloader", false));
    EXPECT_TRUE(store.DeleteValue("Data"));
    EXPECT_FALSE(store.DeleteValue("Data"));
    EXPECT_FALSE(store.ValueExists("Data"));
    EXPECT_EQ(store.ReadString("Keep"), "2");

    // Deleting a key takes its subkeys along and closes it when it is the current key.
    EXPECT_TRUE(store.DeleteKey("Software/Norvane/Downloader"));
    EXPECT_EQ(store.CurrentPath(), "");
    EXPECT_FALSE(store.KeyExists("Software\\Norvane\\Downloader"));
    EXPECT_FALSE(store.KeyExists("Software\\Norvane\\Downloader\\Sub"));
    EXPECT_FALSE(store.DeleteKey("Software\\Norvane\\Downloader"));
    ASSERT_TRUE(store.OpenKey("Software\\Norvane", false));
    // Removing the subkey must leave its parent's values alone, which live in a separate file one
    // level up.
    EXPECT_EQ(store.ReadString("Parent"), "p");

    // A key that only has a value file is deleted too; another open key stays open.
    fs::remove_all(Root() + "/Software/Norvane");
    EXPECT_TRUE(store.KeyExists("Software\\Norvane"));
    ASSERT_TRUE(store.OpenKey("Software\\Other", true));
    EXPECT_TRUE(store.DeleteKey("Software\\Norvane"));
    EXPECT_FALSE(store.KeyExists("Software\\Norvane"));
    EXPECT_EQ(store.CurrentPath(), "Software\\Other");
}

TEST_F(RegistryStoreTest, ConcurrentWritersOfOneKeyLoseNoValue) {
    constexpr int kWrites = 40;
    // Each thread has its own store, so the two meet only in the key file. All values of a key
    // share that file, so a writer that read it before the other's update and wrote it after would
    // drop that update.
    auto writer = [](char id) {
        TRegistryStore store;
        ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Shared", true));
        for (int i = 0; i < kWrites; ++i) {
            // The length varies with the index: a0 is empty and a5 holds "aaaaa", so a value
            // stored under the wrong name shows up.
            store.WriteBinary(std::string(1, id) + std::to_string(i), std::string(i, id));
            store.WriteString("Last", std::string(1, id) + std::to_string(i));
        }
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Shared", false));
    for (const char id : {'a', 'b'})
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(store.ReadBinary(std::string(1, id) + std::to_string(i)),
                      std::string(i, id));
    const auto last = store.ReadString("Last");
    // Each thread writes "Last" in rising order, so whichever finishes last leaves its own final
    // text, a39 or b39. Another number would mean an older write had overtaken a newer one.
    const std::string lastA = "a" + std::to_string(kWrites - 1);
    const std::string lastB = "b" + std::to_string(kWrites - 1);
    EXPECT_TRUE(last == lastA || last == lastB) << last.value_or("(none)");
}

TEST_F(RegistryStoreTest, RegistryFolderFollowsTheEnvironment) {
    struct Case {
        const char* label;
        std::optional<std::string> config;
        std::string expected;
    };
    const Case cases[] = {
        {"absolute XDG_CONFIG_HOME", home_ + "/xdg", home_ + "/xdg/norvane/registry"},
        {"trailing slash", home_ + "/xdg/", home_ + "/xdg/norvane/registry"},
        {"relative XDG_CONFIG_HOME is ignored", "relative/config",
         home_ + "/home/.config/norvane/registry"},
        {"empty XDG_CONFIG_HOME is ignored", "", home_ + "/home/.config/norvane/registry"},
        {"no XDG_CONFIG_HOME", std::nullopt, home_ + "/home/.config/norvane/registry"},
    };
    // The fixture's config_ covers only XDG_CONFIG_HOME, so HOME is saved by hand. The text is
    // copied because setenv may invalidate the pointer from getenv, and the optional keeps an
    // unset HOME apart from an empty one.
    std::optional<std::string> oldHome;
    if (const char* old = std::getenv("HOME")) oldHome = old;
    ::setenv("HOME", (home_ + "/home").c_str(), 1);
    for (const auto& c : cases) {
        if (c.config)
            ::setenv("XDG_CONFIG_HOME", c.config->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        // The store is made after the variables are set. EXPECT rather than ASSERT lets a failing
        // case go on to the code that restores HOME.
        EXPECT_EQ(TRegistryStore().RootFolder(), c.expected) << c.label;
    }
    if (oldHome)
        ::setenv("HOME", oldHome->c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace nv
