// Every record the programs keep is saved with a failure injected at its Nth file call, for
// every N until the save goes through: each failed save raises a clear error and leaves the
// previous record as it was, loadable, with no temporary file beside it.
#include "FailingFileCalls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "norvane/download/nvResourceStateList.h"
#include "norvane/platform/Exception.h"
#include "norvane/platform/RegistryStore.h"
#include "support/ScopedEnvironment.h"
#include "support/TempFolder.h"
#include "support/TestData.h"
#include "tools/nvgetResume.h"
#include "norvane/webupdate/nvUpdateInfo.h"

namespace nv {
namespace {

using test::FailingFileCalls;
using test::ReadFile;

// The names of the files below `folder`, recursively, relative to it.
std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            names.insert(std::filesystem::relative(entry.path(), folder).string());
    return names;
}

// Runs `save` with the Nth file call failing, for N = 1, 2, ... until a run meets no failure.
// After a run that raised, `expectPrevious` checks the record; after one that did not (a
// failure the save may ignore, such as the folder's sync after the rename), `expectNext` does.
// Returns the number of failures injected.
int FailAtEveryCall(const std::string& folder, const std::function<void()>& save,
                    const std::function<void()>& expectPrevious, const std::function<void()>& expectNext) {
    const std::set<std::string> files = FilesIn(folder);
    for (int call = 1; call <= 200; ++call) {
        SCOPED_TRACE("failing call " + std::to_string(call));
        std::string error;
        bool injected = false;
        {
            FailingFileCalls failing(call);
            try {
                save();
            } catch (const std::exception& e) {
                error = e.what();
            }
            injected = failing.Injected();
        }
        if (!injected) {
            EXPECT_EQ(error, "") << "a save without failures raised";
            expectNext();
            return call - 1;
        }
        if (error.empty()) {
            expectNext();
        } else {
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
            expectPrevious();
        }
        EXPECT_EQ(FilesIn(folder), files) << "a file was left behind or lost";
        if (::testing::Test::HasFailure()) return call;
    }
    ADD_FAILURE() << "the save never got through";
    return 0;
}

class RecordSaveFaultsTest : public ::testing::Test {
protected:
    void Report(const char* record, int failures) {
        std::cout << "[faults] " << record << ": " << failures << " failed saves, previous record intact\n";
        EXPECT_GE(failures, 2);  // at least the write and the sync of the new record
    }
    test::TempFolder folder_;
};

TEST_F(RecordSaveFaultsTest, UpdateRecord) {
    const std::string path = folder_.File("lastupdate.xml");
    const auto listOf = [](const std::string& version, int count) {
        auto list = std::make_unique<TnvUpdateInfoList>();
        for (int i = 0; i < count; ++i) {
            TnvUpdateInfoItem* item = list->Add();
            item->SetURL("http://127.0.0.1/u" + std::to_string(i) + ".bin");
            item->SetVersion(version);
            item->SetStatus(usSuccess);
        }
        return list;
    };
    listOf("1", 2)->SaveToFile(path);
    const std::string previous = ReadFile(path);
    const auto next = listOf("2", 3);
    const auto expectVersion = [&](const std::string& version, int count) {
        TnvUpdateInfoList loaded;
        loaded.LoadFromFile(path);
        ASSERT_EQ(loaded.Count(), count);
        EXPECT_EQ(loaded.Items(count - 1)->Version(), version);
    };
    Report("update record",
           FailAtEveryCall(
               folder_.Path(), [&] { next->SaveToFile(path); },
               [&] {
                   EXPECT_EQ(ReadFile(path), previous);
                   expectVersion("1", 2);
               },
               [&] { expectVersion("2", 3); }));
}

TEST_F(RecordSaveFaultsTest, ResumeRecord) {
    const std::string url = "http://127.0.0.1/file.bin";
    TResumeRecord record(folder_.File("file.bin"));
    std::ofstream(record.DataPath(), std::ios::binary)
        << std::string(100000, 'x');  // what the parts count
    const auto partsAt = [](std::int64_t progress) {
        auto parts = std::make_unique<TnvResourceStateList>();
        parts->SplitResource(100000, 4);
        for (int i = 0; i < parts->Count(); ++i) parts->Items(i)->SetBytesProceed(progress);
        parts->SetValidators("\"v1\"", "");
        return parts;
    };
    record.Save(url, *partsAt(1000));
    const std::string previous = ReadFile(record.Path());
    const auto expectProgress = [&](std::int64_t progress) {
        TnvResourceStateList loaded;
        ASSERT_TRUE(record.Load(url, loaded));
        ASSERT_EQ(loaded.Count(), 4);
        EXPECT_EQ(loaded.Items(3)->BytesProceed(), progress);
    };
    const auto next = partsAt(9000);
    Report("resume record",
           FailAtEveryCall(
               folder_.Path(), [&] { record.Save(url, *next); },
               [&] {
                   EXPECT_EQ(ReadFile(record.Path()), previous);
                   expectProgress(1000);
               },
               [&] { expectProgress(9000); }));
}

TEST_F(RecordSaveFaultsTest, RegistryStore) {
    test::ScopedEnvironment config("XDG_CONFIG_HOME", folder_.File("config"));
    TRegistryStore store;
    ASSERT_TRUE(store.OpenKey("Software\\Norvane\\Faults", true));
    store.WriteString("Proxy", "old.example:8080");
    store.WriteString("Folder", "/old");
    const auto expectValues = [&](const std::string& proxy, const std::string& folder) {
        TRegistryStore reader;
        ASSERT_TRUE(reader.OpenKey("Software\\Norvane\\Faults", false));
        EXPECT_EQ(reader.ReadString("Proxy").value_or("(missing)"), proxy);
        EXPECT_EQ(reader.ReadString("Folder").value_or("(missing)"), folder);
    };
    Report("registry store",
           FailAtEveryCall(
               folder_.Path(), [&] { store.WriteString("Proxy", "new.example:3128"); },
               [&] { expectValues("old.example:8080", "/old"); },
               [&] { expectValues("new.example:3128", "/old"); }));
}

}  // namespace
}  // namespace nv
