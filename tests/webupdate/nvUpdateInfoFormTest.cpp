/*
 * Checks what the update dialog is given to show and how its answer comes back. Fill puts entries
 * into the updater's two lists: ActualInfo, which tells the installed version, and UpdateInfo,
 * which holds the offered updates. The model is built from the updater, so the texts can be
 * checked without a window. ShowUpdateInfoDialog hands such a model to the installed hook, a
 * process-wide setting that the tests put back when they are done.
 */
#include "norvane/webupdate/nvUpdateInfoForm.h"

#include <gtest/gtest.h>

#include <vector>

#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {
namespace {

// The defaults describe a pending download, so a test names only the fields it is about.
struct Entry {
    const char* version;
    TnvUpdateStatus status = usDownload;
    const char* url = "http://h/u.bin";
    const char* size = "10";
};

void Fill(TnvUpdateInfoList& list, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        TnvUpdateInfoItem* item = list.Add();
        item->SetVersion(entry.version);
        item->SetStatus(entry.status);
        item->SetURL(entry.url);
        item->SetSize(entry.size);
    }
}

TEST(UpdateInfoDialogModel, InformationTextNamesInstalledAvailableAndSite) {
    // The installed version is that of the last entry with usSuccess, not the highest: 0.9, 1.0
    // (failed), 0.5, 1.2 (ready) gives 0.5, and without a success it is '-'. The available version
    // is likewise the last one offered, 0.1 after 1.3, or empty if there is none. A blank product
    // URL becomes "the web", while any other is shown with its spaces kept.
    const struct {
        const char* productUrl;
        std::vector<Entry> actual;
        std::vector<Entry> offered;
        const char* shown;  // the information text without its fixed beginning
    } cases[] = {
        {"", {}, {{"1.1"}},
         "'-', but version '1.1' is available for downloading from the web."},
        {" ", {{"1.0", usSuccess}}, {{"1.1"}},
         "'1.0', but version '1.1' is available for downloading from the web."},
        {" example.org ", {{"0.9", usSuccess}, {"1.0", usFailed}, {"0.5", usSuccess}, {"1.2", usReady}},
         {{"1.3"}, {"0.1"}},
         "'0.5', but version '0.1' is available for downloading from  example.org ."},
        // No update information: pending downloads of an earlier process do not stand in for it.
        {"site", {{"1.0", usSuccess}, {"1.1"}, {"1.2"}}, {},
         "'1.0', but version '' is available for downloading from site."},
        {"site", {}, {},
         "'-', but version '' is available for downloading from site."},
    };
    for (const auto& c : cases) {
        TnvWebUpdate updater;
        updater.SetProductURL(c.productUrl);
        Fill(updater.ActualInfo(), c.actual);
        Fill(updater.UpdateInfo(), c.offered);
        EXPECT_EQ(TnvUpdateInfoDialogModel(updater).InfoText,
                  std::string("The system detected that you are using version ") + c.shown);
    }
}

TEST(UpdateInfoDialogModel, FieldsAndOneLinePerOfferedUpdate) {
    TnvWebUpdate updater;
    updater.SetAuthor("A. Author");
    updater.SetProductName("Product");
    updater.SetEmail("a@example.org");
    Fill(updater.ActualInfo(), {{"1.0", usSuccess, "http://h/old.bin"}, {"0.9", usDownload, "http://h/p.bin", ""}});
    // The second entry already has usSuccess and no size: it is listed all the same, with the size
    // left blank.
    Fill(updater.UpdateInfo(), {{"1.1", usDownload, "http://h/a.bin", "120 KB"},
                                {"1.2", usSuccess, "http://user:secret@h:81/b.bin?x=1", ""}});
    const TnvUpdateInfoDialogModel dialog(updater);
    EXPECT_EQ(dialog.Author, "A. Author");
    EXPECT_EQ(dialog.Product, "Product");
    EXPECT_EQ(dialog.Email, "a@example.org");
    // Every remote entry, new or not; a password in an address is not shown.
    EXPECT_EQ(dialog.Updates, (TStringList{"Version: 1.1, Size: 120 KB, URL: http://h/a.bin",
                                           "Version: 1.2, Size: , URL: http://user@h:81/b.bin?x=1"}));

    // Without remote entries nothing is listed, also not the pending download of ActualInfo.
    updater.UpdateInfo().Clear();
    EXPECT_EQ(TnvUpdateInfoDialogModel(updater).Updates.Count(), 0);
}

TEST(UpdateInfoDialogModel, TheInstalledHookAnswersAndTheDefaultDeclines) {
    TnvWebUpdate updater;
    updater.SetProductName("P");
    Fill(updater.UpdateInfo(), {{"2"}});
    // Without a hook nobody can agree, so the answer must be false. The returned hook is kept for
    // the end of the test, or later tests would run with this one's.
    const TnvUpdateInfoDialogHook previous = SetUpdateInfoDialogHook(nullptr);
    EXPECT_FALSE(ShowUpdateInfoDialog(updater));

    std::string seen;
    SetUpdateInfoDialogHook([&](const TnvUpdateInfoDialogModel& dialog) {
        seen = dialog.Product + " " + dialog.Updates[0];
        return true;
    });
    EXPECT_TRUE(ShowUpdateInfoDialog(updater));
    EXPECT_EQ(seen, "P Version: 2, Size: 10, URL: http://h/u.bin");
    // Also takes away the hook that refers to the local variable seen before that goes out of
    // scope.
    SetUpdateInfoDialogHook([](const TnvUpdateInfoDialogModel&) { return false; });
    EXPECT_FALSE(ShowUpdateInfoDialog(updater));
    SetUpdateInfoDialogHook(previous);
}

// Release notes and the critical mark come with the offered entries; the dialog's skip counts
// only for what is not critical.
TEST(UpdateInfoDialogModel, NotesAndCriticalComeFromTheOfferedUpdatesAndNothingCriticalIsSkipped) {
    TnvWebUpdate updater;
    Fill(updater.UpdateInfo(), {{"2"}, {"3"}, {"4"}});
    updater.UpdateInfo().Items(0)->SetDescription("plain");
    updater.UpdateInfo().Items(2)->SetDescription("**marked**");
    updater.UpdateInfo().Items(2)->SetDescriptionIsMarkdown(true);
    TnvUpdateInfoDialogModel model(updater);
    // Version 3 has no description and gets no note, so positions in Notes do not match those in
    // UpdateInfo: Notes[1] belongs to version 4.
    ASSERT_EQ(model.Notes.size(), 2u);
    EXPECT_EQ(model.Notes[0].Version, "2");
    EXPECT_EQ(model.Notes[0].Text, "plain");
    EXPECT_FALSE(model.Notes[0].Markdown);
    EXPECT_EQ(model.Notes[1].Version, "4");
    EXPECT_TRUE(model.Notes[1].Markdown);
    EXPECT_FALSE(model.Critical);

    // This hook declines and asks to skip, through the model it may change.
    const TnvUpdateInfoDialogHook previous = SetUpdateInfoDialogHook([](TnvUpdateInfoDialogModel& dialog) {
        dialog.SkipChosen = true;
        return false;
    });
    for (const bool critical : {false, true}) {
        SCOPED_TRACE(critical ? "critical" : "not critical");
        // One critical entry among the three is enough to make the whole dialog critical.
        updater.UpdateInfo().Items(1)->SetCritical(critical);
        EXPECT_EQ(TnvUpdateInfoDialogModel(updater).Critical, critical);
        // Starts as the opposite of the expected result, so ShowUpdateInfoDialog has to write it
        // both times: from false to true when the skip counts, and from true to false when a
        // critical update overrules it.
        bool skip = critical;
        EXPECT_FALSE(ShowUpdateInfoDialog(updater, skip));
        EXPECT_EQ(skip, !critical);
    }
    SetUpdateInfoDialogHook(previous);
}

}  // namespace
}  // namespace nv
