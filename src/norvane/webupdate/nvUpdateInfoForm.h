#pragma once

#include <functional>
#include <string>
#include <vector>

#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvWebUpdate;

// What the update information dialog shows, computed from a web update component without any
// toolkit: the desktop window, the terminal prompt and the tests all present this same content.
struct NV_EXPORT TnvUpdateInfoDialogModel {
    // Reads the component's product settings and its two lists; changes nothing.
    explicit TnvUpdateInfoDialogModel(const TnvWebUpdate& updater);

    // "The system detected that you are using version '<installed>', but version '<available>'
    // is available for downloading from <site>."
    std::string InfoText;
    // The product's author, name and e-mail address, from the component.
    std::string Author;
    std::string Product;
    std::string Email;
    // "Version: <version>, Size: <size>, URL: <url>", one line per offered update.
    TStringList Updates;

    // The release notes of an offered update: its description, part of the signed list.
    struct TNotes {
        // The update's version, its notes and whether they are Markdown (else plain text).
        std::string Version;
        std::string Text;
        bool Markdown = false;
    };
    // One per offered update with a description, in list order.
    std::vector<TNotes> Notes;
    // An offered update is critical: the dialog offers no decline and no skip, and says why.
    bool Critical = false;
    // Set by the dialog when the user chose "Skip This Version" (its answer is then false).
    bool SkipChosen = false;

    // The texts of the dialog: its caption, labels and buttons ("&" marks the shortcut letter).
    static constexpr const char* Caption = "Update Info";
    static constexpr const char* AuthorLabel = "Author";
    static constexpr const char* ProductLabel = "Product";
    static constexpr const char* UpdatesLabel = "Updates";
    static constexpr const char* EmailLabel = "E-Mail";
    static constexpr const char* UpdateButton = "&Update Now";
    static constexpr const char* CancelButton = "Do &Not Update";
    static constexpr const char* SkipButton = "Skip This &Version";
    static constexpr const char* NotesLabel = "Notes";
    static constexpr const char* CriticalText =
        "This update is critical: the publisher requires it, so it cannot be declined or skipped.";
};

// Presents the dialog and answers true exactly when the user chose "&Update Now". Runs on the
// main thread and may block it while the user decides.
// The hook may set the dialog's SkipChosen.
using TnvUpdateInfoDialogHook = std::function<bool(TnvUpdateInfoDialogModel& dialog)>;

// Installs the one dialog of the process (the desktop window, a terminal prompt, a test's
// scripted answer) and returns the one it replaces. An empty hook restores the default, which
// has no way to ask and so declines.
NV_EXPORT TnvUpdateInfoDialogHook SetUpdateInfoDialogHook(TnvUpdateInfoDialogHook hook);

// Asks the user through the installed dialog whether the updates of updater are to be
// downloaded.
NV_EXPORT bool ShowUpdateInfoDialog(const TnvWebUpdate& updater);
// The same; skipVersion tells whether the user chose "Skip This Version" (the answer is false).
NV_EXPORT bool ShowUpdateInfoDialog(const TnvWebUpdate& updater, bool& skipVersion);

}  // namespace nv
