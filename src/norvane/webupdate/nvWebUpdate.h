#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "norvane/download/nvDownLoader.h"
#include "norvane/platform/Component.h"
#include "norvane/platform/StringList.h"
#include "norvane/webupdate/nvSignatureVerifier.h"
#include "norvane/webupdate/nvUpdateInfo.h"
#include "norvane/webupdate/nvUpdateScript.h"
#include "norvane/webupdate/nvVersion.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// The OnError code of a refusal by the authenticity checks: an invalid public key, a missing or
// invalid signature, a missing or different SHA-256, an older signed list, an unverified entry.
constexpr int nvVerificationError = -2;
// The OnError code of a file of the update folder or of the record that cannot be read, created,
// moved into place or saved; the process ends with it.
constexpr int nvFileError = -3;

// How an update file was made without downloading it whole: from a patch against the file of an
// earlier version, or from the chunks an older file shares with it and the ranges it lacked.
enum TnvDeltaMethod : std::uint8_t { dmPatch, dmChunks };

// Brings an application up to date from the web. One Start runs a whole process: it downloads
// the update information file from UpdateURL into UpdateDir, compares its entries with the local
// record (ActualUpdateInfoFile) of earlier updates, lets the application and the user decide,
// downloads every accepted update file (resumable, several byte ranges at once), runs each
// update's script, records every outcome in the local record and, when an update needs it, asks
// for the application's termination.
//
// Everything runs on the main thread: Start, Stop, the destructor and every event. Start returns
// at once; the process goes on in the downloader's notifications, which the main thread's queue
// delivers. The selection, the date queries of vfTimeStamp, the dialog and the scripts block the
// main thread while they work.
class NV_EXPORT TnvWebUpdate : public TComponent {
public:
    // Owned by `owner` when one is given.
    explicit TnvWebUpdate(TComponent* owner = nullptr);
    // Stops the process and services the main thread's queue until the downloader's threads have
    // reported their end (so the record keeps the ranges of a stopped download).
    ~TnvWebUpdate() override;

    // Shown in the update information dialog.
    const std::string& ProductName() const { return productName_; }
    void SetProductName(const std::string& value) { productName_ = value; }
    const std::string& Author() const { return author_; }
    void SetAuthor(const std::string& value) { author_ = value; }
    // Where the dialog says the update comes from; "the web" when empty.
    const std::string& ProductURL() const { return productURL_; }
    void SetProductURL(const std::string& value) { productURL_ = value; }
    const std::string& Email() const { return email_; }
    void SetEmail(const std::string& value) { email_ = value; }
    // Address of the remote update information file.
    const std::string& UpdateURL() const { return updateURL_; }
    void SetUpdateURL(const std::string& value) { updateURL_ = value; }
    // Folder of the downloaded files. Setting it (except while loading) moves the local record
    // into it: ActualUpdateInfoFile becomes the folder, a "/" when missing, and the record's
    // file name.
    const std::string& UpdateDir() const { return updateDir_; }
    void SetUpdateDir(const std::string& value);
    // Path of the local record of earlier updates.
    const std::string& ActualUpdateInfoFile() const { return actualUpdateInfoFile_; }
    void SetActualUpdateInfoFile(const std::string& value) { actualUpdateInfoFile_ = value; }
    // The rule that decides whether an entry is new when no OnHasUpdate handler does.
    TnvVersionFormat VersionFormat() const { return versionFormat_; }
    void SetVersionFormat(TnvVersionFormat value) { if (value <= vfTimeStamp) versionFormat_ = value; }
    // Ask the user (ShowUpdateInfoDialog) before downloading.
    bool NeedShowInfo() const { return needShowInfo_; }
    void SetNeedShowInfo(bool value) { needShowInfo_ = value; }
    // Words that mark a failed update in a script's log, one per line.
    const TStringList& ErrorWords() const { return errorWords_; }
    void SetErrorWords(const TStringList& value) { errorWords_.Assign(&value); }
    // Credentials of every transfer whose address carries none; kept here because each change of
    // the downloader's URL replaces its credentials by those of the URL.
    const std::string& UserName() const { return userName_; }
    void SetUserName(const std::string& value);
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& value);

    // The minisign public key of the publisher: the text of its public key file or only its
    // base64 line; empty for none. With a key, the update information file is used only when
    // its signature (fetched from UpdateURL's path + ".minisig") verifies, it was not signed
    // before the list accepted last, its newest version is not older than the installed one and
    // every entry carries a sha256; an update file becomes ready only when its SHA-256 matches,
    // and a script runs only for an entry of the list verified in this process whose file has,
    // right before the run, that entry's SHA-256. Without a key updates are not authenticated. A
    // text that is no key is kept, and every Start then fails with OnError: a mistyped key never
    // turns the checks off.
    const std::string& PublicKey() const { return publicKey_; }
    void SetPublicKey(const std::string& value);
    // Whether a valid public key is set.
    bool IsAuthenticated() const { return verifier_.HasKey(); }
    // The channel whose updates are taken besides the stable ones ("beta", ...); empty or
    // "stable" for the stable ones alone. An update names its channel in "channel".
    const std::string& Channel() const { return channel_; }
    void SetChannel(const std::string& value) { channel_ = value; }
    // Seconds between scheduled checks; 0 (the default) for none. With an interval, each check
    // that reads the update list records its time, and IsCheckDue and NextCheckTime follow it.
    // Negative values and values above MaxCheckInterval (ten years) are ignored.
    std::int64_t CheckInterval() const { return checkInterval_; }
    void SetCheckInterval(std::int64_t value);
    // Whether the user asked for this check (the default). A check that runs on a schedule
    // (false) takes an update of a phased rollout only once this installation's turn came; a
    // critical update is never held back.
    bool UserStarted() const { return userStarted_; }
    void SetUserStarted(bool value) { userStarted_ = value; }
    // The largest update information file and signature accepted, in bytes; a larger one (sent
    // or announced) fails the process and leaves no file. Values below 1 are ignored.
    std::int64_t MaxUpdateInfoSize() const { return maxUpdateInfoSize_; }
    void SetMaxUpdateInfoSize(std::int64_t value) { if (value > 0) maxUpdateInfoSize_ = value; }
    std::int64_t MaxSignatureSize() const { return maxSignatureSize_; }
    void SetMaxSignatureSize(std::int64_t value) { if (value > 0) maxSignatureSize_ = value; }
    // Archive updates (install="archive"): whether the outgoing version is kept as
    // "<app>.previous" for a rollback; how long a new version has to confirm its start (seconds,
    // values below 1 ignored); the most an archive's content may hold (bytes, values below 1
    // ignored).
    bool KeepPreviousVersion() const { return keepPreviousVersion_; }
    void SetKeepPreviousVersion(bool value) { keepPreviousVersion_ = value; }
    int StartTimeLimit() const { return startTimeLimit_; }
    void SetStartTimeLimit(int value) { if (value > 0) startTimeLimit_ = value; }
    std::int64_t MaxArchiveSize() const { return maxArchiveSize_; }
    void SetMaxArchiveSize(std::int64_t value) { if (value > 0) maxArchiveSize_ = value; }

    // The downloader's settings, read from and written to it (with its checks and defaults).
    int Port() const { return loader_->Port(); }
    void SetPort(int value) { loader_->SetPort(value); }
    bool PassiveFtpMode() const { return loader_->PassiveFTPMode(); }
    void SetPassiveFtpMode(bool value) { loader_->SetPassiveFTPMode(value); }
    TnvHttpProxySettings& HttpProxySettings() { return loader_->HttpProxySettings(); }
    void SetHttpProxySettings(const TnvHttpProxySettings& value) { loader_->SetHttpProxySettings(value); }
    TnvFtpProxySettings& FtpProxySettings() { return loader_->FtpProxySettings(); }
    void SetFtpProxySettings(const TnvFtpProxySettings& value) { loader_->SetFtpProxySettings(value); }
    const TStringList& ProxyBypass() const { return loader_->ProxyBypass(); }
    void SetProxyBypass(const TStringList& value) { loader_->SetProxyBypass(value); }
    const std::string& InternetAgent() const { return loader_->InternetAgent(); }
    void SetInternetAgent(const std::string& value) { loader_->SetInternetAgent(value); }
    int TryCount() const { return loader_->TryCount(); }
    void SetTryCount(int value) { loader_->SetTryCount(value); }
    int TimeOut() const { return loader_->TimeOut(); }
    void SetTimeOut(int value) { loader_->SetTimeOut(value); }
    int ReconnectAfter() const { return loader_->ReconnectAfter(); }
    void SetReconnectAfter(int value) { loader_->SetReconnectAfter(value); }
    TnvCertificateVerifyFlags CertificateFlags() const { return loader_->CertificateFlags(); }
    void SetCertificateFlags(TnvCertificateVerifyFlags value) { loader_->SetCertificateFlags(value); }
    int ThreadCount() const { return loader_->ThreadCount(); }
    void SetThreadCount(int value) { loader_->SetThreadCount(value); }
    int BatchSize() const { return loader_->BatchSize(); }
    void SetBatchSize(int value) { loader_->SetBatchSize(value); }

    // The remote entries of the current process, and the local record.
    TnvUpdateInfoList& UpdateInfo() { return updateInfo_; }
    const TnvUpdateInfoList& UpdateInfo() const { return updateInfo_; }
    TnvUpdateInfoList& ActualInfo() { return actualInfo_; }
    const TnvUpdateInfoList& ActualInfo() const { return actualInfo_; }

    // Begins a process and returns at once; does nothing while one is active. Raises
    // EnvInternetError "Operation is in progress" (code -1), and begins nothing, while the
    // downloader is still ending a stopped process's download.
    void Start();
    // Ends the process: a running download stops (its ranges are kept for the next Start).
    void Stop();
    bool IsBusy() const { return active_ || loader_->IsBusy(); }
    // Whether the process waits for Stop with nothing under way: a step raised (a script that
    // could not be started) after OnError said why. Between two events only then.
    bool IsHalted() const { return active_ && !loader_->IsBusy(); }

    // The rules that decide whether a remote entry is new; HasUpdate asks OnHasUpdate first.
    bool HasUpdate(TnvUpdateInfoItem& item);
    bool IsNewVersion(TnvUpdateInfoItem& item);
    bool HasNewerTimeStamp(TnvUpdateInfoItem& item);
    // Whether the user skipped the entry's version (or a newer one) and it is not critical.
    bool IsSkipped(const TnvUpdateInfoItem& item) const;
    // The date of the remote file at url as the text of a day count (FloatToStr); empty when the
    // query failed. Synchronous: the downloader's events are raised during the call.
    std::string GetResourceTimeStamp(const std::string& url);
    // The index in ActualInfo of the entry being downloaded or run; -1 before the first.
    int CurrentUpdate() const { return currentUpdate_; }
    // Records in the local record that the user skips version (and every older one): the update
    // information's entries that are not newer are no longer offered, unless critical. Raises
    // Exception when the record cannot be read or saved. Not while a process is active.
    void SkipVersion(const std::string& version);
    // Whether a scheduled check is due now, after the last check kept in the record (see
    // CheckInterval); false without an interval. Raises Exception when the record cannot be
    // read. Not while a process is active.
    bool IsCheckDue();
    // When the next scheduled check is to start (seconds since 1970): when it is due plus a
    // random jitter of up to a tenth of the interval (at least a minute); -1 without an interval.
    // Raises as IsCheckDue.
    std::int64_t NextCheckTime();
    // The waiting entries of the local record (usWaiting) among indexes become usSuccess: the
    // application's starter applied them. Returns how many changed; raises Exception when the
    // record cannot be read or saved. Not while a process is active.
    int ConfirmWaitingUpdates(const std::vector<int>& indexes);
    // Called by the application once it has started well (its window is up): a version that an
    // archive update switched in is confirmed, and its update succeeds in the record. Without
    // the call in time the starter rolls the version back. Returns whether there was a version
    // to confirm; OnError (nvFileError) says why it could not be confirmed. Not while a process
    // is active.
    bool ConfirmStart();
    // Runs the entry's script (unless OnRunUpdate takes it over) and records the outcome; false
    // only for a failed run. Raises "Can not run cmd file, error %d" when the script cannot be
    // started (the entry stays ready).
    bool RunUpdate(TnvUpdateInfoItem& item);
    // The starter script that switches staged archive updates in: the application folder's
    // update helper (nvupdate).
    virtual std::string InstallHelper() const;

    // Events, all on the main thread. By-reference parameters are read back after the handler.
    // Both lists were loaded; the handler may change either before the selection.
    std::function<void(TnvWebUpdate& sender, TnvUpdateInfoList& actualInfo, TnvUpdateInfoList& updateInfo)>
        OnGetUpdateInfo;
    // Before the dialog; canUpdate decides only when NeedShowInfo is false.
    std::function<void(TnvWebUpdate& sender, TnvWebUpdate& updater, bool& canUpdate)> OnShowInfo;
    // Once per remote entry: with handled set, canUpdate is the decision; otherwise the rule of
    // VersionFormat decides.
    std::function<void(TnvWebUpdate& sender, const TnvUpdateInfoItem& item, TnvUpdateInfoList& actualInfo,
                       bool& canUpdate, bool& handled)>
        OnHasUpdate;
    std::function<void(TnvWebUpdate& sender, const std::string& downloadUrl, const std::string& downloadFile)>
        OnBeforeDownload;
    std::function<void(TnvWebUpdate& sender, const std::string& downloadUrl, const std::string& downloadFile)>
        OnAfterDownload;
    // Before a script runs: the script (a copy, macros expanded; changes affect what runs), whether
    // the update needs the application closed; canRun false or result urSuccess without running
    // means the application applied it, urError fails it with errors as the reason, urCancel
    // leaves it ready for a later process, urRestart marks it waiting for the application's
    // restart (CurrentUpdate names the entry). For an archive update the script is the starter
    // script's lines that switch it in and watch its start: canRun with urSuccess switches it in
    // at once, urRestart leaves the switch to those lines.
    std::function<void(TnvWebUpdate& sender, TStringList& script, bool needTerminate, bool& canRun,
                       TnvRunUpdateResult& result, std::string& errors)>
        OnRunUpdate;
    // After OnProcessCompleted when a run update needs the application closed; canTerminate true
    // ends the application's main loop.
    std::function<void(TnvWebUpdate& sender, bool& canTerminate)> OnTerminating;
    // updateNo is the entry's index in ActualInfo.
    std::function<void(TnvWebUpdate& sender, int updateNo, std::int64_t downloaded, std::int64_t total)>
        OnDownloadProgress;
    // updateNo is -1 while the update information or a date is fetched.
    std::function<void(TnvWebUpdate& sender, int updateNo, const std::string& error, int errorCode)> OnError;
    // A transfer tries again: attempt `attempt` of `tryCount` starts after `pauseMs`; reason is the
    // error that ended the last one. updateNo as for OnError.
    std::function<void(TnvWebUpdate& sender, int updateNo, int attempt, int tryCount, int pauseMs,
                       const std::string& reason)>
        OnRetry;
    // An update file was made from a kept earlier version (method) and has the update's
    // SHA-256: fetched bytes came over the network (the patch, or the chunk index and the
    // missing ranges) for a file of size bytes.
    std::function<void(TnvWebUpdate& sender, int updateNo, TnvDeltaMethod method, std::int64_t fetched,
                       std::int64_t size)>
        OnDeltaCompleted;
    // A patch or chunk index could not make the update file (reason says why): the whole file is
    // downloaded instead, once. No OnError: nothing failed yet.
    std::function<void(TnvWebUpdate& sender, int updateNo, const std::string& reason)> OnDeltaFallback;
    std::function<void(TnvWebUpdate& sender)> OnNoUpdatesFound;
    std::function<void(TnvWebUpdate& sender)> OnProcessCompleted;

protected:
    virtual void DoGetUpdateInfo(TnvUpdateInfoList& actualInfo, TnvUpdateInfoList& updateInfo);
    virtual void DoHasUpdate(const TnvUpdateInfoItem& item, TnvUpdateInfoList& actualInfo, bool& canUpdate,
                             bool& handled);
    virtual void DoBeforeDownload(const std::string& downloadUrl, const std::string& downloadFile);
    virtual void DoAfterDownload(const std::string& downloadUrl, const std::string& downloadFile);
    virtual void DoShowInfo(bool& canUpdate);
    virtual void DoRunUpdate(TStringList& script, bool needTerminate, bool& canRun, TnvRunUpdateResult& result,
                             std::string& errors);
    virtual void DoTerminating(bool& canTerminate);
    virtual void DoDownloadProgress(int updateNo, std::int64_t downloaded, std::int64_t total);
    virtual void DoError(int updateNo, const std::string& error, int errorCode);
    virtual void DoDeltaCompleted(TnvDeltaMethod method, std::int64_t fetched, std::int64_t size);
    virtual void DoDeltaFallback(const std::string& reason);
    void DoNoUpdatesFound();
    void DoProcessCompleted();

    // The folder of "$(app)" and of the command file: the running executable's.
    virtual std::string GetApplicationFolder() const;
    // Runs the command line of a script; raises when it cannot be started.
    virtual int ExecuteCommand(const std::string& commandLine);
    // The time of the schedule and the rollout: seconds since 1970.
    virtual std::int64_t CurrentTime() const;

private:
    // The delta stages fetch an update file's patch, its chunk index, or the ranges its chunks
    // lacked; each ends in the update file or in a download of the whole file.
    enum class TStage {
        GetUpdateInfo,
        GetSignature,
        DownloadUpdates,
        GetTimeStamp,
        DownloadPatch,
        DownloadChunkIndex,
        DownloadChunks
    };
    bool InDeltaStage() const {
        return stage_ == TStage::DownloadPatch || stage_ == TStage::DownloadChunkIndex ||
               stage_ == TStage::DownloadChunks;
    }

    // The step of the process that the downloader's end of a transfer leads to.
    void DownLoaderProcessCompleted();
    void ContinueProcess();
    void DownLoaderError(const std::string& error, int errorCode);
    void DownLoaderDataItemProceed(TnvResourceInfo* info, TnvResourceStateItem* part);
    // Saves the ranges of the download in flight into the record about once a second.
    void SaveRangesNowAndThen();
    // Downloads url into the partial file of file, resuming the given ranges when the partial
    // file may be resumed; raises EnvUpdateFolderError when the partial file cannot be made.
    void StartDownload(const std::string& url, const std::string& file, const TnvResourceStateList* ranges,
                       TnvHttpRequest* request = nullptr, const TStringList* mirrors = nullptr);
    // The headers that ask for the update information only when it changed since the list kept
    // from the last check (and, with a key, its signature); false when there is no such list.
    bool PrepareConditionalRequest();
    // The server said the kept list is the one it has: it is used as if downloaded again (and,
    // with a key, verified again from its kept signature).
    bool UseKeptList();
    // Whether the update information file or its signature arrived whole and within its bound;
    // otherwise its partial file is removed (and OnError says why when the bound was passed).
    bool ListFileArrived(bool success, const std::string& file, std::int64_t limit, const char* what);
    void DiscardListFiles();
    void UpdateDownloaded(bool success);
    void ProcessUpdateInfo();
    void DownloadSignature();
    // Whether the downloaded information file is signed by the key; OnError says why not.
    bool VerifyUpdateInfo();
    // Loads both lists; false (with OnError) when the list must not be used.
    bool LoadUpdateInfo();
    // Reads the record; a record that exists but cannot be opened as a file raises
    // EnvUpdateFolderError (one that opens but does not parse is an empty list).
    void LoadActualInfo();
    // With a key: every entry has a sha256, the list was not signed before the one accepted
    // last, and its newest entry is not older than the installed version. OnError names the
    // reason of a refusal.
    bool AcceptSignedUpdateInfo();
    // Drops the updates of a phased rollout whose turn has not come for this installation,
    // giving the record an installation identifier when it has none; true when it made one.
    bool HoldBackRollouts();
    // Whether the downloaded file of the current entry has the entry's SHA-256 (required with a
    // key); a file that fails is removed and its download begins anew next time. fetchAgain says
    // on entry whether a file with another SHA-256 may be fetched again at once, and on return
    // whether it is to be (then nothing was reported).
    bool CheckUpdateFile(TnvUpdateInfoItem& item, const std::string& partial, bool& fetchAgain);
    // The mirrors the entry's download may use: those of its verified entry (with a key) or its
    // own, only when a SHA-256 can tell whether their bytes make the file; null for none.
    const TStringList* MirrorsOf(const TnvUpdateInfoItem& item) const;
    // Asks the user; a skip is recorded (the entries appended from appendedFrom on are dropped).
    bool ShowUpdateInfo(int appendedFrom);
    // The first entry from index on that is to be downloaded; -1 when none. With a key, entries
    // that no verified list holds are passed over with OnError.
    int NextDownload(int index);
    void DownloadUpdate();
    // Begins to make the entry's file from a patch or a chunk index when the update folder keeps
    // an earlier version that fits and the entry has a SHA-256 to check the result with; false
    // when neither applies (the file is then downloaded whole).
    bool StartDeltaDownload(TnvUpdateInfoItem& item);
    // A delta stage's download ended. True when partial now names the update file, made and
    // checked against the entry's SHA-256; false when the process went on otherwise (the next
    // delta stage, the whole file, or its end after Stop).
    bool DeltaDownloaded(bool success, std::string& partial);
    void FallBackToWholeFile(const std::string& reason);
    // The kept file of the recorded version whose SHA-256 it still has; empty when none.
    std::string KeptFileOfVersion(const std::string& version) const;
    // The file of the latest recorded update that the update folder still holds; empty when none.
    std::string LatestKeptFile() const;
    void DiscardDeltaFiles();
    void RunUpdates();
    // With a key: whether the entry may run, its file checked right now; OnError says why not.
    bool MayRun(const TnvUpdateInfoItem& item);
    // After a refused update information: the record's ready entries, as far as they may run.
    void RunPendingUpdates();
    // An archive update: its checked file unpacked into the staging folder, then switched in at
    // once or handed to the starter script (OnRunUpdate gets the lines that do it).
    bool RunArchiveUpdate(TnvUpdateInfoItem& item);
    // The outcome of an update's run: its status, the error (errorText) reported, the record
    // saved. False for an error.
    bool RecordRunOutcome(TnvUpdateInfoItem& item, TnvRunUpdateResult result, const std::string& errorText);
    // Finishes or undoes a switch that was interrupted; false (after OnError) when it cannot.
    bool RecoverInstall();
    void RequestTermination();
    void SaveActualInfo();
    // The downloader's folder: UpdateDir, or the current folder for an empty one.
    std::string DownloadFolder() const;
    // The entry of the list verified in this process that item stands for: the same address,
    // file, SHA-256, script and termination; null when none (or without a verified list).
    const TnvUpdateInfoItem* VerifiedEntryOf(const TnvUpdateInfoItem& item) const;
    // The path of the entry's file in the download folder; empty when its list gives it no plain
    // name or a name the engine keeps for itself.
    std::string UpdateFilePath(const TnvUpdateInfoItem& item) const;
    bool IsReservedName(const std::string& name) const;
    // After a URL change: the credentials of that address (from the list) or, on the update
    // server, the component's or UpdateURL's.
    void ApplyCredentials();
    void EndProcess();

    std::string productName_;
    std::string author_;
    std::string productURL_;
    std::string email_;
    std::string updateURL_;
    std::string updateDir_ = "./";
    std::string actualUpdateInfoFile_ = "lastupdate.xml";
    TnvVersionFormat versionFormat_ = vfStandard;
    bool needShowInfo_ = true;
    TStringList errorWords_{"fatal", "failed", "error"};
    std::string userName_;
    std::string password_;
    std::string publicKey_;
    TnvSignatureVerifier verifier_;
    std::string publicKeyError_;  // why publicKey_ is no key; empty when it is one or empty
    std::int64_t maxUpdateInfoSize_ = 16 << 20;
    std::int64_t maxSignatureSize_ = 4096;
    std::string channel_;
    bool keepPreviousVersion_ = true;
    int startTimeLimit_ = 60;
    std::int64_t maxArchiveSize_ = std::int64_t(4) << 30;
    std::int64_t checkInterval_ = 0;
    bool userStarted_ = true;

    // Of the current process: UpdateURL without its user information, the credentials for its
    // server, those of entries whose addresses carried their own, and the local files of the
    // list and its signature.
    std::string listUrl_;
    std::pair<std::string, std::string> serverCredentials_;
    std::map<std::string, std::pair<std::string, std::string>> entryCredentials_;
    std::string listFile_;
    std::string signatureFile_;
    bool oversized_ = false;           // the list or signature passed its bound
    std::uint32_t rangesSavedAt_ = 0;  // tick of the last save of the download's ranges
    bool rangesUnsaved_ = false;       // that save failed: the process ends with the download
    std::int64_t signatureTime_ = 0;   // of the verified list; 0 when unsigned or without time
    bool haveVerifiedInfo_ = false;
    TnvUpdateInfoList verifiedInfo_;   // the list as verified, before any handler saw it
    TnvHttpRequest conditionalRequest_;  // the list's headers for a check of a kept list
    bool conditional_ = false;           // the list was asked for with them
    std::pair<std::string, std::string> listValidators_;  // ETag, Last-Modified of the list in use
    TnvUpdateInfoList actualInfo_;
    TnvUpdateInfoList updateInfo_;
    std::unique_ptr<TnvDownLoader> loader_;

    bool active_ = false;
    TStage stage_ = TStage::GetUpdateInfo;
    int currentUpdate_ = -1;
    bool terminateRequest_ = false;
    bool fromMirrors_ = false;  // the current update's file came from its mirrors as well

    // Of the delta download of the current entry.
    struct TDeltaDownload {
        std::string Base;    // the kept file of the earlier version
        std::string Sha256;  // of the patch or index being fetched
        std::int64_t Limit = 0;    // its signed size
        std::int64_t Fetched = 0;  // bytes fetched so far
        std::int64_t Missing = 0;  // bytes of the ranges the kept file lacked
        std::string Error;         // the last error of its transfer
        int ThreadCount = 0;       // the downloader's, while a patch or an index comes in one piece
    } delta_;
};

}  // namespace nv
