#include "norvane/webupdate/nvWebUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>

#include "norvane/http/nvUtils.h"
#include "norvane/platform/Application.h"
#include "norvane/platform/Clock.h"
#include "norvane/platform/DateTime.h"
#include "norvane/platform/Dispatcher.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/platform/ProcessRunner.h"
#include "norvane/platform/Stream.h"
#include "norvane/platform/SystemRandom.h"
#include "norvane/transfer/nvUrlParser.h"
#include "norvane/transfer/nvWinInetErrors.h"
#include "norvane/webupdate/nvArchiveInstall.h"
#include "norvane/webupdate/nvCheckSchedule.h"
#include "norvane/webupdate/nvFileHash.h"
#include "norvane/webupdate/nvRollout.h"
#include "norvane/webupdate/nvTimeText.h"
#include "norvane/webupdate/nvUpdateFolder.h"
#include "norvane/webupdate/nvUpdateInfoForm.h"

namespace nv {

namespace {

// A file of the update folder or the record that cannot be read or written: the process ends
// with nvFileError.
class EnvUpdateFolderError : public Exception {
public:
    using Exception::Exception;
};

// Whether both paths name the same file, also when written differently ("./a" and "a").
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    const auto first = std::filesystem::weakly_canonical(a, error);
    if (error) return a == b;
    const auto second = std::filesystem::weakly_canonical(b, error);
    if (error) return a == b;
    return first == second;
}

// Scheme, host and port of both addresses are the same.
bool SameOrigin(const std::string& a, const std::string& b) {
    TnvUrlParser first;
    TnvUrlParser second;
    if (first.Parse(a).empty() || second.Parse(b).empty()) return false;
    return first.Scheme() == second.Scheme() && SameText(first.Host(), second.Host()) &&
           first.Port() == second.Port();
}

// The whole content of a small file; false when it cannot be read or exceeds the limit.
bool ReadFileText(const std::string& path, std::string& text) {
    constexpr std::size_t kLimit = 64 << 20;  // beyond every bound of the list and its signature
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    text.clear();
    char buffer[64 * 1024];
    for (std::size_t size; (size = std::fread(buffer, 1, sizeof buffer, file.get())) > 0;) {
        text.append(buffer, size);
        if (text.size() > kLimit) return false;
    }
    return !std::ferror(file.get());
}

// The address of the signature of the list at url: its path with ".minisig" appended, before
// any query.
std::string SignatureUrl(const std::string& url) {
    const std::size_t end = std::min(url.find_first_of("?#"), url.size());
    return url.substr(0, end) + ".minisig" + url.substr(end);
}

// The time minisign writes into a signature's trusted comment ("timestamp:1700000000\t..."); 0
// when the comment has none.
std::int64_t SignatureTimeOf(const std::string& trustedComment) {
    const std::string key = "timestamp:";
    const auto at = trustedComment.find(key);
    if (at == std::string::npos) return 0;
    const std::size_t start = at + key.size();
    const std::size_t end = std::min(trustedComment.find_first_not_of("0123456789", start), trustedComment.size());
    if (end == start || end - start > 18) return 0;
    return std::stoll(trustedComment.substr(start, end - start));
}

}  // namespace

TnvWebUpdate::TnvWebUpdate(TComponent* owner) : TComponent(owner), loader_(std::make_unique<TnvDownLoader>()) {
    loader_->OnProcessCompleted = [this](TnvSingleInternetControl&) { DownLoaderProcessCompleted(); };
    loader_->OnError = [this](TnvSingleInternetControl&, const std::string& error, int code) {
        DownLoaderError(error, code);
    };
    loader_->OnDataItemProceed = [this](TnvSingleInternetControl&, TnvResourceInfo* info, TnvResourceStateItem* part,
                                        const char*, int) { DownLoaderDataItemProceed(info, part); };
    loader_->OnRetry = [this](TnvSingleInternetControl&, int attempt, int tryCount, int pauseMs,
                              const std::string& reason, int) {
        if (OnRetry) OnRetry(*this, currentUpdate_, attempt, tryCount, pauseMs, reason);
    };
}

TnvWebUpdate::~TnvWebUpdate() {
    Destroying();
    Stop();
    // The downloader's threads report their end through this thread's queue; a stopped download
    // still reaches DownLoaderProcessCompleted, which saves its ranges.
    const std::shared_ptr<TDispatcher> queue = TDispatcher::Current();
    TEvent never(true, false);
    TEvent* events[] = {&never};
    while (IsBusy()) queue->WaitFor(events, 10, true);
    loader_.reset();
}

void TnvWebUpdate::SetUpdateDir(const std::string& value) {
    if (value == updateDir_) return;
    updateDir_ = value;
    if (IsLoading()) return;
    actualUpdateInfoFile_ = AddTrailingBackslash(updateDir_) + ExtractFileName(actualUpdateInfoFile_);
}

void TnvWebUpdate::SetUserName(const std::string& value) {
    userName_ = value;
    loader_->SetUserName(value);
}

void TnvWebUpdate::SetPassword(const std::string& value) {
    password_ = value;
    loader_->SetPassword(value);
}

void TnvWebUpdate::SetPublicKey(const std::string& value) {
    if (value == publicKey_) return;
    publicKey_ = value;
    verifier_ = TnvSignatureVerifier();
    publicKeyError_.clear();
    if (value.find_first_not_of(" \t\r\n") == std::string::npos) return;  // blank: no key
    verifier_.SetPublicKey(value, publicKeyError_);
}

// ---- the process

void TnvWebUpdate::Start() {
    if (active_ || IsDestroying()) return;  // a handler run by the destructor cannot begin anew
    // A stopped download has not reported its end yet: that report still belongs to the stopped
    // process (it saves the ranges), so nothing of this one may begin before it.
    if (loader_->IsBusy()) throw EnvInternetError("Operation is in progress", -1);
    if (!publicKeyError_.empty()) {
        DoError(-1, publicKeyError_ + ": no update is fetched", nvVerificationError);
        DoProcessCompleted();
        return;
    }
    if (!RecoverInstall()) {
        DoProcessCompleted();
        return;
    }
    currentUpdate_ = -1;
    active_ = true;
    stage_ = TStage::GetUpdateInfo;
    terminateRequest_ = false;
    haveVerifiedInfo_ = false;
    verifiedInfo_.Clear();
    entryCredentials_.clear();
    signatureTime_ = 0;
    // No address with a password reaches the downloader, the record or an event: credentials
    // travel apart from it. The component's own win over those written into UpdateURL.
    TnvUrlParser parser;
    parser.Parse(updateURL_);
    listUrl_ = WithoutUserInfo(updateURL_);
    serverCredentials_ = userName_.empty() ? std::pair(parser.UserName(), parser.Password())
                                           : std::pair(userName_, password_);
    const std::string folder = AddTrailingBackslash(DownloadFolder());
    listFile_.clear();
    signatureFile_.clear();
    const std::string listName = UpdateFileName("", listUrl_);
    listFile_ = folder + (listName.empty() || IsReservedName(listName) ? "webupdate.xml" : listName);
    signatureFile_ = listFile_ + ".minisig";
    loader_->SetLocalFolder(DownloadFolder());
    try {
        // The information file is fetched whole each time it changed, never resumed.
        conditional_ = PrepareConditionalRequest();
        StartDownload(listUrl_, listFile_, nullptr, conditional_ ? &conditionalRequest_ : nullptr);
    } catch (const EnvUpdateFolderError& error) {
        DoError(-1, error.Message(), nvFileError);
        EndProcess();
    }
}

void TnvWebUpdate::Stop() {
    active_ = false;
    loader_->Stop();
}

std::string TnvWebUpdate::DownloadFolder() const { return updateDir_.empty() ? "./" : updateDir_; }

void TnvWebUpdate::EndProcess() {
    active_ = false;
    DoProcessCompleted();
}

bool TnvWebUpdate::PrepareConditionalRequest() {
    TnvUpdateInfoList record;
    record.LoadFromFile(actualUpdateInfoFile_);
    if (record.ListETag().empty() && record.ListLastModified().empty()) return false;
    if (!FileExists(listFile_) || (verifier_.HasKey() && !FileExists(signatureFile_))) return false;
    // A value from the record is sent only as one header line of its own.
    const auto oneLine = [](const std::string& value) {
        return std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    };
    if (!oneLine(record.ListETag()) || !oneLine(record.ListLastModified())) return false;
    TStringList& fields = conditionalRequest_.Header().ExtraFields();
    fields.Clear();
    if (!record.ListETag().empty()) fields.Add("If-None-Match: " + record.ListETag());
    if (!record.ListLastModified().empty()) fields.Add("If-Modified-Since: " + record.ListLastModified());
    // What a "not modified" answer leaves the record.
    listValidators_ = {record.ListETag(), record.ListLastModified()};
    return true;
}

bool TnvWebUpdate::UseKeptList() {
    // Copies of the kept files take the place of the downloaded ones, so that every check and
    // the move into place go as for a download.
    const auto copy = [](const std::string& file, std::int64_t limit) {
        std::string bytes;
        bool kept = false;
        std::string error;
        if (!ReadFileText(file, bytes) || static_cast<std::int64_t>(bytes.size()) > limit ||
            !PrepareDownloadFile(PartialFileOf(file), false, kept, error))
            return false;
        TFileStream partial(PartialFileOf(file), fmOpenWrite);
        partial.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        return true;
    };
    if (copy(listFile_, maxUpdateInfoSize_) && (!verifier_.HasKey() || copy(signatureFile_, maxSignatureSize_)))
        return true;
    DoError(-1, Format("The update information kept in %s cannot be read", listFile_.c_str()), nvFileError);
    return false;
}

void TnvWebUpdate::StartDownload(const std::string& url, const std::string& file, const TnvResourceStateList* ranges,
                                 TnvHttpRequest* request, const TStringList* mirrors) {
    const std::string partial = PartialFileOf(file);
    bool kept = false;
    std::string error;
    if (!ForceFileFolders(partial) || !PrepareDownloadFile(partial, ranges && ranges->Count() > 0, kept, error))
        throw EnvUpdateFolderError(error.empty() ? Format("Cannot create the folder of \"%s\"", file.c_str())
                                                 : "The update folder's file " + error);
    // The item writes compressed content to a file of its own beside the partial file first.
    ::unlink((partial + "~").c_str());
    oversized_ = false;
    rangesUnsaved_ = false;
    rangesSavedAt_ = GetTickCount();
    loader_->SetHttpRequest(request);
    loader_->SetURL(url);
    ApplyCredentials();
    // Set after the URL, which would name the file otherwise; the server never does.
    loader_->SetLocalFile(partial);
    loader_->Item().Mirrors().Addresses().Clear();
    // Only the missing ranges of a delta are scattered parts.
    loader_->Item().SetMultiRangeRequests(stage_ == TStage::DownloadChunks);
    if (mirrors) loader_->Item().Mirrors().Addresses().Assign(mirrors);
    // After the property changes, which discard parts: a saved download resumes.
    if (kept)
        loader_->ResourceState().Assign(ranges);
    else
        loader_->ResourceState().Clear();
    loader_->Start(true);
}

void TnvWebUpdate::DownLoaderProcessCompleted() {
    if (stage_ == TStage::GetTimeStamp) return;
    try {
        ContinueProcess();
    } catch (const EnvUpdateFolderError& error) {
        // Nothing is left waiting: the process ends with the reason.
        DiscardListFiles();
        DoError(currentUpdate_, error.Message(), nvFileError);
        EndProcess();
    }
}

void TnvWebUpdate::ContinueProcess() {
    const bool success = loader_->ResourceState().Status() == psSuccess;
    if (stage_ == TStage::GetUpdateInfo) {
        const TnvResourceInfo* info = loader_->ResourceInfo();
        if (conditional_ && !success && active_ && info && info->StatusCode() == 304) {
            // Not modified: the kept list is what the server has.
            if (!UseKeptList()) {
                EndProcess();
            } else if (verifier_.HasKey() && !VerifyUpdateInfo()) {
                DiscardListFiles();
                LoadActualInfo();
                RunPendingUpdates();
            } else {
                ProcessUpdateInfo();
            }
            return;
        }
        listValidators_ = info ? std::pair(info->ETag(), info->LastModified()) : decltype(listValidators_)();
        // After Stop no selection begins: it would raise events and ask the user.
        if (!ListFileArrived(success && active_, listFile_, maxUpdateInfoSize_, "update information")) {
            EndProcess();
        } else if (verifier_.HasKey()) {
            DownloadSignature();
        } else {
            ProcessUpdateInfo();
        }
        return;
    }
    if (stage_ == TStage::GetSignature) {
        stage_ = TStage::GetUpdateInfo;
        if (!success && active_ && !oversized_)
            DoError(-1, Format("The update information has no signature at %s: it is not used", loader_->URL().c_str()),
                    nvVerificationError);
        if (ListFileArrived(success && active_, signatureFile_, maxSignatureSize_, "signature") && VerifyUpdateInfo()) {
            ProcessUpdateInfo();
            return;
        }
        DiscardListFiles();
        if (!active_) {
            EndProcess();
            return;
        }
        LoadActualInfo();
        RunPendingUpdates();
        return;
    }
    UpdateDownloaded(success);
}

bool TnvWebUpdate::ListFileArrived(bool success, const std::string& file, std::int64_t limit, const char* what) {
    if (success && !oversized_) return true;
    DeleteFile(PartialFileOf(file));
    if (oversized_)
        DoError(-1,
                Format("The %s at %s is larger than %lld bytes: it is not used", what, loader_->URL().c_str(),
                       static_cast<long long>(limit)),
                ERROR_HTTP_INVALID_SERVER_RESPONSE);
    return false;
}

void TnvWebUpdate::DiscardListFiles() {
    DeleteFile(PartialFileOf(listFile_));
    DeleteFile(PartialFileOf(signatureFile_));
}

void TnvWebUpdate::UpdateDownloaded(bool success) {
    if (rangesUnsaved_) {
        EndProcess();  // the record could not be saved, as was reported
        return;
    }
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    std::string partial = loader_->LocalFile();
    bool fetchAgain = fromMirrors_;
    if (InDeltaStage()) {
        if (!DeltaDownloaded(success, partial)) return;
        success = true;  // made and checked
    } else if (success && !CheckUpdateFile(item, partial, fetchAgain)) {
        if (fetchAgain && active_) {
            // Some address served other bytes: the file comes once more from the first alone.
            fromMirrors_ = false;
            SaveActualInfo();
            StartDownload(item.URL(), item.LocalFile(), nullptr);
            return;
        }
        SaveActualInfo();
        EndProcess();
        return;
    }
    if (success) {
        std::string error;
        if (!MoveIntoPlace(partial, item.LocalFile(), error)) throw EnvUpdateFolderError("The update folder's file " + error);
        item.ResourceState().Clear();  // the ranges saved while it came in
        item.SetStatus(usReady);
    } else {
        item.ResourceState().Assign(&loader_->ResourceState());
    }
    SaveActualInfo();
    if (!success) {
        EndProcess();
        return;
    }
    DoAfterDownload(item.URL(), item.LocalFile());
    currentUpdate_ = NextDownload(currentUpdate_ + 1);
    if (currentUpdate_ >= 0) {
        // A Stop that came while the file was completing ends the process here.
        if (active_)
            DownloadUpdate();
        else
            EndProcess();
        return;
    }
    stage_ = TStage::GetUpdateInfo;
    RunUpdates();
}

void TnvWebUpdate::DownLoaderError(const std::string& error, int errorCode) {
    // A list asked for only when it changed answers 304 when it did not: no error.
    if (stage_ == TStage::GetUpdateInfo && conditional_ && errorCode == 304) return;
    // A delta stage that fails falls back to the whole file, which is no error yet.
    if (InDeltaStage()) {
        delta_.Error = error;
        return;
    }
    DoError(currentUpdate_, error, errorCode);
}

void TnvWebUpdate::DownLoaderDataItemProceed(TnvResourceInfo* info, TnvResourceStateItem* part) {
    const TnvResourceStateList* parts = part && part->List() ? part->List() : &loader_->ResourceState();
    if (stage_ == TStage::GetUpdateInfo || stage_ == TStage::GetSignature) {
        // Neither a size announced nor data sent without end may fill the disk.
        const std::int64_t limit = stage_ == TStage::GetUpdateInfo ? maxUpdateInfoSize_ : maxSignatureSize_;
        if (!oversized_ && ((info && info->Size() > limit) || parts->BytesProceed() > limit)) {
            oversized_ = true;
            loader_->Stop();
        }
        return;
    }
    if (stage_ == TStage::DownloadPatch || stage_ == TStage::DownloadChunkIndex) {
        if (!oversized_ && ((info && info->Size() > delta_.Limit) || parts->BytesProceed() > delta_.Limit)) {
            oversized_ = true;
            loader_->Stop();
        }
    } else if (stage_ == TStage::DownloadUpdates) {
        SaveRangesNowAndThen();
    } else if (stage_ != TStage::DownloadChunks) {
        return;
    }
    DoDownloadProgress(currentUpdate_, parts->BytesProceed(), info ? info->Size() : 0);
}

void TnvWebUpdate::SaveRangesNowAndThen() {
    // About once a second, so that a process that is killed resumes close to where it was. The
    // ranges count only bytes already written to the partial file.
    constexpr std::uint32_t kInterval = 1000;
    if (rangesUnsaved_ || GetTickCount() - rangesSavedAt_ < kInterval) return;
    rangesSavedAt_ = GetTickCount();
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    item.ResourceState().Assign(&loader_->ResourceState());
    try {
        SaveActualInfo();
    } catch (const EnvUpdateFolderError& error) {
        rangesUnsaved_ = true;
        DoError(currentUpdate_, error.Message(), nvFileError);
        loader_->Stop();
    }
}

const TStringList* TnvWebUpdate::MirrorsOf(const TnvUpdateInfoItem& item) const {
    const TnvUpdateInfoItem* source = verifier_.HasKey() ? VerifiedEntryOf(item) : &item;
    if (!source || source->Sha256().empty() || source->Mirrors().Count() == 0) return nullptr;
    return &source->Mirrors();
}

bool TnvWebUpdate::CheckUpdateFile(TnvUpdateInfoItem& item, const std::string& partial, bool& fetchAgain) {
    const bool mayFetchAgain = std::exchange(fetchAgain, false);
    if (item.Sha256().empty() && !verifier_.HasKey()) return true;
    std::string problem;
    bool differs = false;
    if (item.Sha256().empty()) {
        problem = "the signed update information gives no SHA-256 for it";
    } else {
        const std::string found = FileSha256(partial);
        if (found == item.Sha256()) return true;
        differs = !found.empty();
        problem = found.empty() ? "it cannot be read"
                                : Format("its SHA-256 is %s, not %s", found.c_str(), item.Sha256().c_str());
    }
    // Nothing of the file is kept: the next process downloads it whole.
    DeleteFile(partial);
    item.ResourceState().Clear();
    if (mayFetchAgain && differs) {
        fetchAgain = true;
        return false;
    }
    DoError(currentUpdate_,
            Format("The update file %s was discarded: %s", ExtractFileName(item.LocalFile()).c_str(), problem.c_str()),
            nvVerificationError);
    return false;
}

void TnvWebUpdate::DownloadSignature() {
    stage_ = TStage::GetSignature;
    StartDownload(SignatureUrl(listUrl_), signatureFile_, nullptr);
}

bool TnvWebUpdate::VerifyUpdateInfo() {
    std::string data;
    std::string signature;
    std::string error;
    std::string trustedComment;
    if (!ReadFileText(PartialFileOf(listFile_), data) || !ReadFileText(PartialFileOf(signatureFile_), signature)) {
        error = "it cannot be read";
    } else if (verifier_.Verify(data, signature, error, trustedComment)) {
        signatureTime_ = SignatureTimeOf(trustedComment);
        return true;
    }
    DoError(-1, Format("The update information is not used: %s", error.c_str()), nvVerificationError);
    return false;
}

bool TnvWebUpdate::AcceptSignedUpdateInfo() {
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        const TnvUpdateInfoItem* item = updateInfo_.Items(i);
        if (item->Sha256().empty()) {
            DoError(-1, Format("The update information is not used: the update %s has no sha256", item->URL().c_str()),
                    nvVerificationError);
            return false;
        }
    }
    // An old signed list sent again must not bring back what a later one replaced: it was signed
    // before the list accepted last.
    if (signatureTime_ > 0 && signatureTime_ < actualInfo_.SignatureTime()) {
        DoError(-1,
                Format("The update information was signed at %s, before the list accepted last (%s): it is not used",
                       UtcTimeText(signatureTime_).c_str(), UtcTimeText(actualInfo_.SignatureTime()).c_str()),
                nvVerificationError);
        return false;
    }
    // Nor may it be older than what is installed. Time stamps come from the server, not from
    // the signed list, so they prove nothing here.
    const TnvUpdateInfoItem* installed = actualInfo_.FindLastByStatus(usSuccess);
    if (!installed || updateInfo_.Count() == 0 || versionFormat_ == vfTimeStamp) return true;
    std::string newest = updateInfo_.Items(0)->Version();
    for (int i = 1; i < updateInfo_.Count(); ++i)
        if (IsNewerVersion(versionFormat_, updateInfo_.Items(i)->Version(), newest))
            newest = updateInfo_.Items(i)->Version();
    if (!IsNewerVersion(versionFormat_, installed->Version(), newest)) return true;
    DoError(-1,
            Format("The update information is older than the installed version (%s, installed %s): it is not used",
                   newest.c_str(), installed->Version().c_str()),
            nvVerificationError);
    return false;
}

bool TnvWebUpdate::HoldBackRollouts() {
    bool madeId = false;
    for (int i = updateInfo_.Count() - 1; i >= 0; --i) {
        TnvUpdateInfoItem* item = updateInfo_.Items(i);
        if (item->Rollout().empty() && item->RolloutGroups().empty() && item->RolloutInterval().empty()) continue;
        std::string error;
        try {
            if (actualInfo_.InstallId().empty()) {
                actualInfo_.SetInstallId(NewInstallId());
                madeId = true;
            }
            if (!IsHeldBack(*item, updateInfo_.Published(), actualInfo_.InstallId(), CurrentTime(), error)) continue;
        } catch (const Exception& failure) {
            error = failure.Message();
        }
        // A rollout the engine cannot follow holds the update back: the publisher meant to limit it.
        if (!error.empty())
            DoError(-1, Format("The update %s is held back: %s", item->URL().c_str(), error.c_str()), -1);
        delete item;
    }
    return madeId;
}

void TnvWebUpdate::LoadActualInfo() {
    // A missing record is an empty one; a record that is there but cannot be read would be
    // written over with what this process knows, and lose every earlier outcome.
    const int fd = ::open(actualUpdateInfoFile_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT)
        throw EnvUpdateFolderError(Format("The update record \"%s\" cannot be read: %s", actualUpdateInfoFile_.c_str(),
                                          SysErrorMessage(errno).c_str()));
    if (fd >= 0) {
        struct stat status {};
        const bool isFile = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        ::close(fd);
        if (!isFile)
            throw EnvUpdateFolderError(
                Format("The update record \"%s\" cannot be read: it is not a file", actualUpdateInfoFile_.c_str()));
    }
    actualInfo_.LoadFromFile(actualUpdateInfoFile_);
}

bool TnvWebUpdate::LoadUpdateInfo() {
    const bool isList = updateInfo_.LoadFromFile(PartialFileOf(listFile_));
    LoadActualInfo();
    if (!isList) {
        DoError(-1, Format("The update information at %s is not an update list: it is not used", listUrl_.c_str()),
                ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return false;
    }
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        TnvUpdateInfoItem* item = updateInfo_.Items(i);
        const std::string url = CombineUrl(item->URL(), listUrl_);
        TnvUrlParser parser;
        parser.Parse(url);
        item->SetURL(WithoutUserInfo(url));
        for (TnvDeltaPatchInfo& patch : item->DeltaPatches())
            patch.URL = WithoutUserInfo(CombineUrl(patch.URL, listUrl_));
        if (!item->ChunkIndex().URL.empty())
            item->ChunkIndex().URL = WithoutUserInfo(CombineUrl(item->ChunkIndex().URL, listUrl_));
        if (!parser.UserName().empty()) entryCredentials_[item->URL()] = {parser.UserName(), parser.Password()};
        // A mirror is another web server: never a local file, and never given credentials.
        TStringList mirrors;
        for (int m = 0; m < item->Mirrors().Count(); ++m) {
            const std::string mirror = WithoutUserInfo(CombineUrl(item->Mirrors()[m], listUrl_));
            TnvUrlParser address;
            if (!address.Parse(mirror).empty() &&
                (address.Scheme() == INTERNET_SCHEME_HTTP || address.Scheme() == INTERNET_SCHEME_HTTPS))
                mirrors.Add(mirror);
        }
        item->Mirrors().Assign(&mirrors);
    }
    bool recordChanged = false;
    if (verifier_.HasKey()) {
        if (!AcceptSignedUpdateInfo()) return false;
        verifiedInfo_.Assign(&updateInfo_);
        haveVerifiedInfo_ = true;
        if (signatureTime_ > actualInfo_.SignatureTime()) {
            actualInfo_.SetSignatureTime(signatureTime_);
            recordChanged = true;
        }
    }
    // Updates of other channels are not offered.
    const auto stable = [](const std::string& channel) { return channel.empty() || SameText(channel, "stable"); };
    for (int i = updateInfo_.Count() - 1; i >= 0; --i) {
        const std::string& channel = updateInfo_.Items(i)->Channel();
        if (!stable(channel) && !SameText(channel, channel_)) delete updateInfo_.Items(i);
    }
    if (!userStarted_ && HoldBackRollouts()) recordChanged = true;
    if (checkInterval_ > 0) {
        actualInfo_.SetLastCheckTime(CurrentTime());
        recordChanged = true;
    }
    // A new list's validators go into a record that exists now, and otherwise with the record's
    // first save: a first check writes no record for them. A kept list's are the record's own.
    if (listValidators_ != std::pair(actualInfo_.ListETag(), actualInfo_.ListLastModified())) {
        actualInfo_.SetListValidators(listValidators_.first, listValidators_.second);
        recordChanged = recordChanged || FileExists(actualUpdateInfoFile_);
    }
    if (recordChanged) SaveActualInfo();
    std::string error;
    if (!MoveIntoPlace(PartialFileOf(listFile_), listFile_, error) ||
        (verifier_.HasKey() && !MoveIntoPlace(PartialFileOf(signatureFile_), signatureFile_, error)))
        throw EnvUpdateFolderError("The update folder's file " + error);
    DoGetUpdateInfo(actualInfo_, updateInfo_);
    return true;
}

void TnvWebUpdate::ProcessUpdateInfo() {
    if (!LoadUpdateInfo()) {
        DiscardListFiles();
        RunPendingUpdates();
        return;
    }
    const int appendedFrom = actualInfo_.Count();
    for (int i = 0; i < updateInfo_.Count(); ++i) {
        TnvUpdateInfoItem* item = updateInfo_.Items(i);
        // Appended entries are the reference of the following ones.
        if (HasUpdate(*item)) actualInfo_.Add()->Assign(item);
    }
    if (!active_) return;  // a handler called Stop
    const int first = NextDownload(0);
    if (first >= 0) {
        if (ShowUpdateInfo(appendedFrom)) {
            currentUpdate_ = first;
            stage_ = TStage::DownloadUpdates;
            SaveActualInfo();
            DownloadUpdate();
        } else {
            EndProcess();  // the entries appended above are not saved: offered again next time
        }
    } else if (actualInfo_.HasStatus(usReady) || actualInfo_.HasStatus(usWaiting)) {
        RunUpdates();
    } else {
        DoNoUpdatesFound();
        EndProcess();
    }
}

bool TnvWebUpdate::ShowUpdateInfo(int appendedFrom) {
    bool canUpdate = true;
    DoShowInfo(canUpdate);
    if (!needShowInfo_) return canUpdate;
    bool skip = false;
    canUpdate = ShowUpdateInfoDialog(*this, skip);
    // Only what this list offers anew can be skipped; downloads left from earlier stay pending.
    if (canUpdate || !skip || actualInfo_.Count() == appendedFrom) return canUpdate;
    // Declined for good: the offered entries leave the record, the version is remembered.
    while (actualInfo_.Count() > appendedFrom) actualInfo_.Delete(actualInfo_.Count() - 1);
    actualInfo_.SetSkippedVersion(updateInfo_.LastVersion());
    SaveActualInfo();
    return false;
}

void TnvWebUpdate::ApplyCredentials() {
    const auto own = entryCredentials_.find(loader_->URL());
    // The component's credentials go only to the server of the update information: an entry may
    // point anywhere, and Basic credentials would reach that server readable.
    const std::pair<std::string, std::string>* credentials =
        own != entryCredentials_.end()       ? &own->second
        : SameOrigin(loader_->URL(), listUrl_) ? &serverCredentials_
                                               : nullptr;
    if (!credentials) return;
    loader_->SetUserName(credentials->first);
    loader_->SetPassword(credentials->second);
}

const TnvUpdateInfoItem* TnvWebUpdate::VerifiedEntryOf(const TnvUpdateInfoItem& item) const {
    if (!haveVerifiedInfo_) return nullptr;
    const std::string file = UpdateFilePath(item);
    for (int i = 0; i < verifiedInfo_.Count(); ++i) {
        const TnvUpdateInfoItem* verified = verifiedInfo_.Items(i);
        if (verified->URL() == item.URL() && verified->Sha256() == item.Sha256() &&
            verified->NeedTerminate() == item.NeedTerminate() && verified->Script() == item.Script() &&
            verified->IsArchive() == item.IsArchive() &&
            UpdateFilePath(*verified) == file)
            return verified;
    }
    return nullptr;
}

bool TnvWebUpdate::IsReservedName(const std::string& name) const {
    for (const std::string& reserved :
         {ExtractFileName(actualUpdateInfoFile_), std::string(UpdateCommandFileName), std::string(UpdateLogFileName),
          std::string(StarterFileName), ExtractFileName(listFile_), ExtractFileName(signatureFile_)})
        if (name == reserved) return true;
    return false;
}

std::string TnvWebUpdate::UpdateFilePath(const TnvUpdateInfoItem& item) const {
    // A recorded local file is a path the engine wrote; a remote one is a name from the list.
    const std::string name = UpdateFileName(ExtractFileName(item.LocalFile()), item.URL());
    if (name.empty() || IsReservedName(name)) return std::string();
    const std::string path = AddTrailingBackslash(DownloadFolder()) + name;
    return SameFile(path, actualUpdateInfoFile_) ? std::string() : path;
}

int TnvWebUpdate::NextDownload(int index) {
    for (; index < actualInfo_.Count(); ++index) {
        const TnvUpdateInfoItem& item = *actualInfo_.Items(index);
        if (item.Status() != usDownload) continue;
        if (!verifier_.HasKey() || VerifiedEntryOf(item)) return index;
        DoError(index,
                Format("The update %s is in no verified update information: it is not downloaded", item.URL().c_str()),
                nvVerificationError);
    }
    return -1;
}

void TnvWebUpdate::DownloadUpdate() {
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    const std::string localFile = UpdateFilePath(item);
    std::string problem;
    if (localFile.empty())
        problem = Format("The update %s names no file that the update folder may hold", item.URL().c_str());
    for (int i = 0; problem.empty() && i < actualInfo_.Count(); ++i) {
        const TnvUpdateInfoItem& other = *actualInfo_.Items(i);
        const bool pending = other.Status() == usDownload || other.Status() == usReady;
        if (i != currentUpdate_ && pending && (!verifier_.HasKey() || VerifiedEntryOf(other)) &&
            UpdateFilePath(other) == localFile)
            problem = Format("The updates %s and %s would share the file %s", item.URL().c_str(), other.URL().c_str(),
                             ExtractFileName(localFile).c_str());
    }
    if (!problem.empty()) {
        DoError(currentUpdate_, problem, -1);
        SaveActualInfo();
        EndProcess();
        return;
    }
    item.SetLocalFile(localFile);
    DoBeforeDownload(item.URL(), localFile);
    fromMirrors_ = false;
    if (StartDeltaDownload(item)) return;
    const TStringList* mirrors = MirrorsOf(item);
    fromMirrors_ = mirrors != nullptr;
    StartDownload(item.URL(), localFile, &item.ResourceState(), nullptr, mirrors);
}

bool TnvWebUpdate::MayRun(const TnvUpdateInfoItem& item) {
    if (!verifier_.HasKey()) return true;
    const TnvUpdateInfoItem* verified = VerifiedEntryOf(item);
    if (!verified) {
        DoError(item.Index(),
                Format("The update %s is in no update information verified now: it is not run", item.URL().c_str()),
                nvVerificationError);
        return false;
    }
    // Checked again right before the run: the file may have changed since its download.
    const std::string file = UpdateFilePath(*verified);
    const std::string found = FileSha256(file);
    if (found == verified->Sha256()) return true;
    DoError(item.Index(),
            Format("The update file %s %s: it is not run", ExtractFileName(file).c_str(),
                   found.empty() ? "cannot be read" : "is not the one that was checked"),
            nvVerificationError);
    return false;
}

void TnvWebUpdate::RunUpdates() {
    for (int i = 0; i < actualInfo_.Count(); ++i) {
        TnvUpdateInfoItem& item = *actualInfo_.Items(i);
        // A waiting update was handed to the application and is not known to be applied.
        if (!active_ || (item.Status() != usReady && item.Status() != usWaiting)) continue;
        currentUpdate_ = i;
        if (!MayRun(item)) {
            // An entry no verified list holds was withdrawn by the publisher (or never his):
            // the updates after it go on. A changed file is a failure of its own.
            if (VerifiedEntryOf(item)) break;
            continue;
        }
        bool succeeded = false;
        try {
            succeeded = RunUpdate(item);
        } catch (const EnvUpdateFolderError&) {
            throw;
        } catch (const Exception& error) {
            // The exception leaves through the downloader's notification, where no caller sees
            // it: the application hears of it here. The process stays active until Stop.
            DoError(i, error.Message(), -1);
            throw;
        }
        if (!succeeded) break;
    }
    EndProcess();
    if (terminateRequest_) RequestTermination();
}

void TnvWebUpdate::RunPendingUpdates() {
    if (actualInfo_.HasStatus(usReady) || actualInfo_.HasStatus(usWaiting))
        RunUpdates();
    else
        EndProcess();
}

void TnvWebUpdate::RequestTermination() {
    bool canTerminate = true;
    DoTerminating(canTerminate);
    if (!canTerminate) return;
    if (TApplication* application = TApplication::Instance()) application->Terminate();
}

void TnvWebUpdate::SaveActualInfo() {
    try {
        actualInfo_.SaveToFile(actualUpdateInfoFile_);
    } catch (const Exception& error) {
        throw EnvUpdateFolderError(Format("The update record cannot be saved: %s", error.Message().c_str()));
    }
}

// ---- the version rules

bool TnvWebUpdate::HasUpdate(TnvUpdateInfoItem& item) {
    bool canUpdate = true;
    bool handled = false;
    DoHasUpdate(item, actualInfo_, canUpdate, handled);
    if (!handled) canUpdate = IsNewVersion(item);
    return canUpdate;
}

bool TnvWebUpdate::IsNewVersion(TnvUpdateInfoItem& item) {
    if (IsSkipped(item)) return false;
    const std::string reference = actualInfo_.LastVersion();
    if (versionFormat_ == vfTimeStamp) {
        // The date is taken also against an empty reference: an entry recorded without it would
        // count as new again at every later process.
        const bool isNew = HasNewerTimeStamp(item);
        return reference.empty() || isNew;
    }
    if (reference.empty()) return true;
    return IsNewerVersion(versionFormat_, item.Version(), reference);
}

bool TnvWebUpdate::HasNewerTimeStamp(TnvUpdateInfoItem& item) {
    const TnvUpdateInfoItem* known = actualInfo_.FindByURL(item.URL());
    item.SetVersion(GetResourceTimeStamp(item.URL()));
    if (!known) return true;
    return IsNewerVersion(vfTimeStamp, item.Version(), known->Version());
}

std::string TnvWebUpdate::GetResourceTimeStamp(const std::string& url) {
    // The downloader's completion is not part of the process from here until a download starts.
    stage_ = TStage::GetTimeStamp;
    loader_->SetHttpRequest(nullptr);
    loader_->SetURL(url);
    ApplyCredentials();
    loader_->CloseConnection();
    loader_->GetResourceInfo(false);
    if (loader_->Errors().Count() == 0 && loader_->ResourceInfo()) return FloatToStr(loader_->ResourceInfo()->Date());
    return std::string();
}

bool TnvWebUpdate::IsSkipped(const TnvUpdateInfoItem& item) const {
    const std::string& skipped = actualInfo_.SkippedVersion();
    // A time stamp is known only after its query, which IsNewVersion makes.
    if (skipped.empty() || item.Critical() || versionFormat_ == vfTimeStamp) return false;
    return !IsNewerVersion(versionFormat_, item.Version(), skipped);
}

void TnvWebUpdate::SkipVersion(const std::string& version) {
    if (active_) return;
    LoadActualInfo();
    actualInfo_.SetSkippedVersion(version);
    SaveActualInfo();
}

void TnvWebUpdate::SetCheckInterval(std::int64_t value) {
    if (value >= 0 && value <= MaxCheckInterval) checkInterval_ = value;
}

bool TnvWebUpdate::IsCheckDue() {
    if (active_) return false;
    LoadActualInfo();
    return nv::IsCheckDue(actualInfo_.LastCheckTime(), checkInterval_, CurrentTime());
}

std::int64_t TnvWebUpdate::NextCheckTime() {
    if (active_ || checkInterval_ <= 0) return -1;
    LoadActualInfo();
    return nv::NextCheckTime(actualInfo_.LastCheckTime(), checkInterval_, CurrentTime(), SystemRandom64());
}

int TnvWebUpdate::ConfirmWaitingUpdates(const std::vector<int>& indexes) {
    if (active_) return 0;
    LoadActualInfo();
    int confirmed = 0;
    for (const int index : indexes) {
        TnvUpdateInfoItem* item =
            index >= 0 && index < actualInfo_.Count() ? actualInfo_.Items(index) : nullptr;
        // An archive update's outcome is its start's: ConfirmStart records it.
        if (!item || item->Status() != usWaiting || item->IsArchive()) continue;
        item->SetStatus(usSuccess);
        ++confirmed;
    }
    if (confirmed > 0) SaveActualInfo();
    return confirmed;
}

// ---- the script runner

bool TnvWebUpdate::ConfirmStart() {
    if (active_) return false;
    TnvArchiveInstall install(GetApplicationFolder(), DownloadFolder(), actualUpdateInfoFile_);
    std::string error;
    const bool confirmed = install.ConfirmStart(error);
    if (!error.empty()) DoError(-1, "The new version's start cannot be confirmed: " + error, nvFileError);
    try {
        if (confirmed) LoadActualInfo();  // the record says so now
    } catch (const EnvUpdateFolderError& failure) {
        DoError(-1, failure.Message(), nvFileError);
    }
    return confirmed;
}

bool TnvWebUpdate::RecoverInstall() {
    TnvArchiveInstall install(GetApplicationFolder(), DownloadFolder(), actualUpdateInfoFile_);
    std::string error;
    if (install.Recover(error)) return true;
    DoError(-1, "The installation's interrupted switch cannot be finished: " + error, nvFileError);
    return false;
}

std::string TnvWebUpdate::InstallHelper() const {
    return AddTrailingBackslash(GetApplicationFolder()) + InstallHelperName;
}

bool TnvWebUpdate::RunArchiveUpdate(TnvUpdateInfoItem& item) {
    if (item.NeedTerminate()) terminateRequest_ = true;
    TnvArchiveInstall install(GetApplicationFolder(), DownloadFolder(), actualUpdateInfoFile_);
    install.KeepPrevious = keepPreviousVersion_;
    install.Unpacker().SetMaxSize(maxArchiveSize_);
    // A version switched in has not confirmed its start yet: its start decides before anything
    // else is installed (this update stays as it is).
    if (install.AwaitsConfirmation()) return true;
    std::string error;
    // MayRun checked the file against the verified list just now; without a key nothing vouches
    // for an archive that replaces the whole application.
    if (!verifier_.HasKey()) error = "an archive update is installed only from an update list signed by the publisher";
    bool canRun = true;
    TnvRunUpdateResult result = error.empty() ? urSuccess : urError;
    if (result == urSuccess) {
        // The application decides first: a check that runs nothing must not unpack either.
        TStringList lines;
        lines.SetText(install.StarterLines(InstallHelper(), startTimeLimit_));
        DoRunUpdate(lines, item.NeedTerminate(), canRun, result, error);
        const bool switchNow = canRun && result == urSuccess;
        if (switchNow || result == urRestart) {
            if (!install.Stage(item, UpdateFilePath(item), error) || (switchNow && !install.InstallStaged(error)))
                result = urError;
            else
                result = urRestart;  // waits for the switch, then for the confirmation of its start
        }
    }
    if (result == urError) item.SetFailureReason(error);
    return RecordRunOutcome(item, result,
                            Format("The update %s was not installed: %s", ExtractFileName(item.LocalFile()).c_str(),
                                   error.c_str()));
}

bool TnvWebUpdate::RunUpdate(TnvUpdateInfoItem& item) {
    if (item.IsArchive()) return RunArchiveUpdate(item);
    if (item.NeedTerminate()) terminateRequest_ = true;
    bool canRun = true;
    std::string errors;
    TStringList script(item.Script());
    ExpandMacros(script, GetApplicationFolder(), updateDir_);
    TnvRunUpdateResult result = urSuccess;
    DoRunUpdate(script, item.NeedTerminate(), canRun, result, errors);
    if (canRun && result == urSuccess && script.Count() > 0) {
        const TStringList log = RunUpdateScript(script, GetApplicationFolder(),
                                                [this](const std::string& line) { return ExecuteCommand(line); });
        errors = FindErrorLine(log, errorWords_);
        if (!errors.empty()) result = urError;
    }
    return RecordRunOutcome(item, result,
                            Format("The updating of %s file was returned with errors (%s). ",
                                   ExtractFileName(item.LocalFile()).c_str(), errors.c_str()));
}

bool TnvWebUpdate::RecordRunOutcome(TnvUpdateInfoItem& item, TnvRunUpdateResult result, const std::string& errorText) {
    switch (result) {
        case urSuccess:
            item.SetStatus(usSuccess);
            break;
        case urError:
            item.SetStatus(usFailed);
            DoError(item.Index(), errorText, -1);
            break;
        case urCancel:
            break;  // still ready: a later process runs it
        case urRestart:
            item.SetStatus(usWaiting);
            break;
    }
    SaveActualInfo();
    return result != urError;
}

std::string TnvWebUpdate::GetApplicationFolder() const { return ApplicationFolder(); }

int TnvWebUpdate::ExecuteCommand(const std::string& commandLine) { return nv::ExecuteCommand(commandLine); }

std::int64_t TnvWebUpdate::CurrentTime() const { return UtcNow(); }

// ---- event raisers

void TnvWebUpdate::DoGetUpdateInfo(TnvUpdateInfoList& actualInfo, TnvUpdateInfoList& updateInfo) {
    if (OnGetUpdateInfo) OnGetUpdateInfo(*this, actualInfo, updateInfo);
}

void TnvWebUpdate::DoHasUpdate(const TnvUpdateInfoItem& item, TnvUpdateInfoList& actualInfo, bool& canUpdate,
                               bool& handled) {
    if (OnHasUpdate) OnHasUpdate(*this, item, actualInfo, canUpdate, handled);
}

void TnvWebUpdate::DoBeforeDownload(const std::string& downloadUrl, const std::string& downloadFile) {
    if (OnBeforeDownload) OnBeforeDownload(*this, downloadUrl, downloadFile);
}

void TnvWebUpdate::DoAfterDownload(const std::string& downloadUrl, const std::string& downloadFile) {
    if (OnAfterDownload) OnAfterDownload(*this, downloadUrl, downloadFile);
}

void TnvWebUpdate::DoShowInfo(bool& canUpdate) {
    if (OnShowInfo) OnShowInfo(*this, *this, canUpdate);
}

void TnvWebUpdate::DoRunUpdate(TStringList& script, bool needTerminate, bool& canRun, TnvRunUpdateResult& result,
                               std::string& errors) {
    if (OnRunUpdate) OnRunUpdate(*this, script, needTerminate, canRun, result, errors);
}

void TnvWebUpdate::DoTerminating(bool& canTerminate) {
    if (OnTerminating) OnTerminating(*this, canTerminate);
}

void TnvWebUpdate::DoDownloadProgress(int updateNo, std::int64_t downloaded, std::int64_t total) {
    if (OnDownloadProgress) OnDownloadProgress(*this, updateNo, downloaded, total);
}

void TnvWebUpdate::DoError(int updateNo, const std::string& error, int errorCode) {
    if (OnError) OnError(*this, updateNo, error, errorCode);
}

void TnvWebUpdate::DoNoUpdatesFound() {
    if (OnNoUpdatesFound) OnNoUpdatesFound(*this);
}

void TnvWebUpdate::DoProcessCompleted() {
    if (OnProcessCompleted) OnProcessCompleted(*this);
}

}  // namespace nv
