#include "norvane/download/nvMultiDownLoader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "norvane/content/nvHtmlParser.h"
#include "norvane/http/nvSafeFileName.h"
#include "norvane/http/nvUtils.h"
#include "norvane/http/nvZLibStreams.h"
#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Hex.h"
#include "norvane/platform/Format.h"
#include "norvane/transfer/nvDownLoadThreader.h"
#include "norvane/transfer/nvUrlParser.h"

namespace nv {

TnvDownLoadItem::TnvDownLoadItem(TCollection* collection) : TnvInternetItem(collection) { SetThreadCount(5); }

TnvDownLoadItem::~TnvDownLoadItem() { ReleaseResources(); }

std::int64_t TnvDownLoadItem::ResourceSize() const { return ResourceInfo() ? ResourceInfo()->Size() : 0; }

bool TnvDownLoadItem::IsCompressed() const {
    const TnvCustomInternetControl* control = GetControl();
    return !(control && control->DoNotGetResourceInfo()) && allowCompression_ && ResourceInfo() &&
           ResourceInfo()->Compressed();
}

bool TnvDownLoadItem::IsSizeInRange(std::int64_t size) const {
    const TnvCustomInternetControl* control = GetControl();
    if (!control) return true;
    return (control->MinResourceSize() == 0 || control->MinResourceSize() <= size) &&
           (control->MaxResourceSize() == 0 || control->MaxResourceSize() >= size);
}

bool TnvDownLoadItem::CanProcess() {
    TnvCustomInternetControl* control = GetControl();
    if (control && !control->CanProcessItem(*this)) return false;
    return ResourceSize() <= 0 || IsSizeInRange(ResourceSize());
}

bool TnvDownLoadItem::CanDownload() {
    const TnvProcessStatus status = ResourceState().Status();
    return status != psFailed && status != psTerminated && CanProcess();
}

void TnvDownLoadItem::SetURL(const std::string& value) {
    if (value == URL()) return;
    TnvInternetItem::SetURL(value);
    const std::string folder = GetLocalFolder();
    if (ControlLoading() || folder.empty()) return;
    TnvUrlCorrector corrector;
    corrector.SetCorrectFileName(false);
    const std::string local = corrector.GetLocalFileName(value, folder);
    SetLocalFile(corrector.Extra().empty() ? local : std::string());
}

void TnvDownLoadItem::Assign(const TPersistent* source) {
    TnvInternetItem::Assign(source);
    if (const auto* other = dynamic_cast<const TnvDownLoadItem*>(source)) allowCompression_ = other->allowCompression_;
}

std::string TnvDownLoadItem::FileNameFromDisposition(const std::string& contentDisposition) {
    return PlainFileName(GetHeaderParameter(contentDisposition, "filename="));
}

bool TnvDownLoadItem::PartsAreStale(const TnvResourceInfo& info) {
    const TnvResourceStateList& saved = ResourceState();
    const auto differs = [](const std::string& known, const std::string& now) {
        return !known.empty() && !now.empty() && known != now;
    };
    return saved.Count() > 0 &&
           (differs(saved.ETag(), info.ETag()) || differs(saved.LastModified(), info.LastModified()));
}

void TnvDownLoadItem::DoGetResourceInfo(TnvResourceInfo* info) {
    TnvInternetItem::DoGetResourceInfo(info);
    TnvCustomInternetControl* control = GetControl();
    if (!info || (control && control->DoNotGetResourceInfo())) return;
    if (PartsAreStale(*info)) {
        ClearResourceState();
        if (control) control->DoResourceChanged(*this);
    }
    if (info->Size() == 0 || !info->AllowsRandomAccess())
        ClearResourceState();
    else
        BoundOpenParts(info->Size());
    const std::string name = ResourceInfo() ? FileNameFromDisposition(ResourceInfo()->ContentDisposition()) : "";
    const std::string folder = GetLocalFolder();
    if (LocalFile().empty() && !name.empty() && !folder.empty()) SetLocalFile(AddTrailingBackslash(folder) + name);
}

// Parts kept from a run that did not know the size run to the end of the resource. Now that it
// is known, each ends there: it resumes where it stopped and its bytes are counted once. A part
// that holds more than fits is no record of this resource.
void TnvDownLoadItem::BoundOpenParts(std::int64_t size) {
    TnvResourceStateList& parts = ResourceState();
    for (int i = 0; i < parts.Count(); ++i) {
        TnvResourceStateItem* part = parts.Items(i);
        if (part->BytesToProceed() > 0) continue;
        if (part->ResourcePos() >= size || part->ResourcePos() + part->BytesProceed() > size) {
            ClearResourceState();
            return;
        }
        part->SetBytesToProceed(size - part->ResourcePos());
    }
    if (parts.Count() > 0 && parts.ResourceSize() == 0) parts.SetResourceSize(size);
}

void TnvDownLoadItem::SetStatus(TnvProcessStatus status) {
    if (downloadPending_ && status != psUnknown && status != psProcess && status != psTerminated) status = psProcess;
    // The threads stopped for a restart end the run's first go, not the run.
    if (restartReason_ != 0 && status != psUnknown) status = psProcess;
    TnvInternetItem::SetStatus(status);
}

void TnvDownLoadItem::InternalStart(bool resourceInfoOnly) {
    downloadPending_ = !resourceInfoOnly;
    downloadStarted_ = false;
    restartReason_ = 0;
    // Once for a server that ignores ranges, once for a resource that changes under the
    // download: a resource that changes all the time fails instead of looping.
    restartsLeft_ = 2;
    wholeAnswerOnly_ = false;
    TnvInternetItem::InternalStart(true);
}

void TnvDownLoadItem::AssignThreaderEvents(TnvCustomThreader& thread) {
    TnvInternetItem::AssignThreaderEvents(thread);
    // An answer that cannot serve the parts as split restarts the data from its first byte:
    // the other threads are stopped and their parts discarded, so none of them is retried or
    // counted, and the error is no error of the download.
    thread.OnError = [this, report = std::move(thread.OnError)](TnvCustomThreader& sender,
                                                                const std::string& text, int code) {
        // Data refused for its encoding is asked for once more, whole; refused again, it fails.
        const bool wholeOnce = code == ERROR_HTTP_ENCODING_REFUSED && !wholeAnswerOnly_;
        const bool restarts =
            wholeOnce || code == ERROR_HTTP_RANGE_IGNORED || code == ERROR_HTTP_RESOURCE_CHANGED;
        if (restarts && restartReason_ == 0 && (wholeOnce || restartsLeft_ > 0) &&
            !StopRequested()) {
            if (!wholeOnce) --restartsLeft_;
            restartReason_ = code;
            ClearResourceState();
            StopThreaders();
            return;
        }
        if (restarts && restartReason_ != 0) return;  // the restart under way covers it
        report(sender, text, code);
    };
    // The information's answer is read on as the first part: one request where there were two.
    if (auto* loader = dynamic_cast<TnvDownLoadThreader*>(&thread))
        loader->OnTakePart = [this](TnvDownLoadThreader& sender, bool& takesPart) {
            takesPart = StartDownloadWith(sender);
        };
}

void TnvDownLoadItem::RestartDownload(int reason, const TnvUrlParser& urlParser) {
    if (TnvCustomInternetControl* control = GetControl(); control && reason == ERROR_HTTP_RESOURCE_CHANGED)
        control->DoResourceChanged(*this);
    ClearResourceState();
    ResourceState().ResetStatus();
    if (reason == ERROR_HTTP_ENCODING_REFUSED) wholeAnswerOnly_ = true;
    if ((reason == ERROR_HTTP_RANGE_IGNORED || reason == ERROR_HTTP_ENCODING_REFUSED) &&
        ResourceInfo()) {
        ResourceInfo()->SetAllowsRandomAccess(false);
        StartDownload(urlParser);
        return;
    }
    // Size and validators may be new: the information is asked for again, then the data.
    downloadPending_ = true;
    downloadStarted_ = false;
    AddThreader(nullptr, true)->Perform();
}

void TnvDownLoadItem::AssignThreaderParams(TnvCustomThreader& thread) {
    TnvInternetItem::AssignThreaderParams(thread);
    thread.SetDataLock(&dataLock_);
    thread.SetAllowCompression(allowCompression_);
    // Encoded content is read whole from its first byte and decoded afterwards.
    if (auto* download = dynamic_cast<TnvDownLoadThreader*>(&thread))
        download->SetAskForRange(!wholeAnswerOnly_ && !IsCompressed());
}

std::unique_ptr<TnvCustomThreader> TnvDownLoadItem::CreateThreader(TStream* dataStream, bool resourceInfoOnly) {
    std::string url = URL();
    if (UseHttpRequest() && HttpRequest()) {
        // The request's fields travel as the query; they join a query the URL already has.
        url += url.find('?') == std::string::npos ? "?" : "&";
        url += Trim(HttpRequest()->RequestLines().Text());
    }
    return std::make_unique<TnvDownLoadThreader>(url, dataStream, resourceInfoOnly);
}

int TnvDownLoadItem::GetPartCount() {
    const std::int64_t size = ResourceSize();
    if (size <= 0 || !ResourceInfo()->AllowsRandomAccess() || UsesConnection() || IsCompressed())
        return 1;
    const TnvCustomInternetControl* control = GetControl();
    const std::int64_t batch = control ? control->BatchSize() : 8192;
    std::int64_t parts = size / batch;
    parts = std::min<std::int64_t>(parts, ThreadCount());
    return static_cast<int>(std::max<std::int64_t>(parts, 1));
}

bool TnvDownLoadItem::CanResume() {
    if (ResourceState().Count() == 0 || LocalFile().empty() || !FileExists(LocalFile())) return false;
    return ResourceSize() <= 0 || GetFileSize(LocalFile()) == ResourceSize();
}

TStream* TnvDownLoadItem::GetDataStream() {
    if (!DataStream() && !ownStream_ && !LocalFile().empty()) {
        const bool resume = CanResume();
        if (!resume) ClearResourceState();
        if (!ForceFileFolders(LocalFile()))
            throw EFCreateError(Format("Cannot create the folder of \"%s\"", LocalFile().c_str()));
        tempFileName_ = LocalFile() + (IsCompressed() ? "~" : "");
        const bool reopen = resume && FileExists(tempFileName_);
        ownStream_ = std::make_unique<TFileStream>(tempFileName_, reopen ? fmOpenReadWrite : fmCreate);
    }
    if (!DataStream() && !ownStream_) ownStream_ = std::make_unique<TMemoryStream>();
    return DataStream() ? DataStream() : ownStream_.get();
}

bool TnvDownLoadItem::StartDownloadWith(TnvCustomThreader& carrier) {
    // Only the download that ProcessCompleted would begin after this information.
    if (restartReason_ != 0 || !downloadPending_) return false;
    if (!CanDownload()) {
        downloadPending_ = false;  // decided: the run ends with its information
        return false;
    }
    downloadPending_ = false;
    downloadStarted_ = true;
    // The information step is done, as if its thread had ended: what it reports from here is
    // for the part it is given, if any.
    GivePart(carrier, nullptr);
    ResourceState().SetItemStatus(nullptr, psSuccess);
    try {
        StartDownload(carrier.UrlParser(), &carrier);
    } catch (...) {
        // Raised on in the information thread, which fails with it: nothing was downloaded.
        downloadStarted_ = false;
        throw;
    }
    return carrier.DataStream() != nullptr;
}

void TnvDownLoadItem::StartDownload(const TnvUrlParser& urlParser, TnvCustomThreader* carrier) {
    // An answer "not modified" holds no data, and a data request would only get it again.
    if (ResourceInfo() && ResourceInfo()->StatusCode() == 304)
        throw EnvInternetError("The server answered with status 304 instead of the data", 304);
    if (TStream* stream = GetDataStream()) {
        const std::int64_t size = std::max<std::int64_t>(ResourceSize(), 0);
        // A size the disk cannot hold fails now, not as a write error deep into the download.
        if (const auto* file = dynamic_cast<TFileStream*>(stream)) {
            const std::int64_t free = GetFreeSpace(ExtractFilePath(file->FileName()));
            if (free >= 0 && size - stream->Size() > free)
                throw EFCreateError(Format("Not enough space on the disk for \"%s\": %lld bytes needed, %lld free",
                                           file->FileName().c_str(), static_cast<long long>(size),
                                           static_cast<long long>(free)));
        }
        stream->SetSize(size);
    }
    const TnvProcessStatus previous = ResourceState().Status();
    if (ResourceState().Count() == 0 && ResourceInfo())
        ResourceState().SetValidators(ResourceInfo()->ETag(), ResourceInfo()->LastModified());
    ResourceState().SplitResource(ResourceSize(), GetPartCount());
    ResourceState().SetItemStatus(nullptr, previous);
    for (int i = 0; i < ResourceState().Count(); ++i) {
        // Running from now on: a part whose thread has yet to report must not let the parts that
        // already finished pass for the whole resource.
        TnvResourceStateItem* part = ResourceState().Items(i);
        ResourceState().SetItemStatus(part, psProcess);
        if (carrier && part->ResourcePos() == 0 && part->BytesProceed() == 0) {
            carrier->SetDataStream(GetDataStream());
            GivePart(*carrier, part);
            carrier = nullptr;
            continue;
        }
        TnvCustomThreader* thread = AddThreader(part, false);
        thread->SetResourceInfoCopy(ResourceInfo());
        thread->UrlParser().Assign(urlParser);
        thread->Perform();
    }
}

void TnvDownLoadItem::ProcessCompleted(TnvCustomThreader& thread) {
    const int restart = std::exchange(restartReason_, 0);
    if ((restart != 0 && !StopRequested()) || (downloadPending_ && CanDownload())) {
        downloadPending_ = false;
        downloadStarted_ = true;
        try {
            if (restart != 0)
                RestartDownload(restart, thread.UrlParser());
            else
                StartDownload(thread.UrlParser());
            if (IsBusy()) return;  // the new threads carry the run on
        } catch (const Exception& error) {
            const auto* internet = dynamic_cast<const EnvInternetError*>(&error);
            AddError(error.Message(), internet ? internet->ErrorCode() : 0);
            ResourceState().SetItemStatus(nullptr, psFailed);
            SetStatus(ResourceState().Status());
        }
        TnvInternetItem::ProcessCompleted(thread);
        return;
    }
    downloadPending_ = false;
    if (downloadStarted_) {
        downloadStarted_ = false;
        MakePreviewText();
    }
    TnvInternetItem::ProcessCompleted(thread);
}

void TnvDownLoadItem::MakePreviewText() {
    previewText_.Clear();
    TStream* stream = GetDataStream();
    const TnvCustomInternetControl* control = GetControl();
    const char replacement = control ? control->DefaultChar() : static_cast<char>(128);
    if (stream) previewText_.SetText(GetStreamPreview(*stream, GetPreviewCharCount(), replacement));
    DoDataTextProceed(previewText_);
}

namespace {

// The destination of decoded content: it refuses more than `limit` bytes, and any write once
// `stopped` is set, so that neither a bomb nor a stopped item keeps the decoding going.
class TBoundedStream : public TStream {
public:
    TBoundedStream(TStream& destination, std::int64_t limit, const std::atomic<bool>& stopped)
        : destination_(destination), limit_(limit), stopped_(stopped) {}

    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (stopped_) throw Exception("Stopped while decoding the content");
        if (count > limit_ - written_)
            throw EnvZLibError(Format("The content decodes to more than %lld bytes: refused as unsafe",
                                      static_cast<long long>(limit_)));
        destination_.WriteBuffer(buffer, count);
        written_ += count;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return destination_.Seek(offset, origin); }
    std::int64_t Size() override { return destination_.Size(); }

private:
    TStream& destination_;
    std::int64_t limit_;
    const std::atomic<bool>& stopped_;
    std::int64_t written_ = 0;
};

}  // namespace

void TnvDownLoadItem::DecodeContent() {
    try {
        TFileStream compressed(tempFileName_, fmOpenRead);
        const std::int64_t limit = std::max(GetMaxDecodedSize(), DecodedSizeRatio * compressed.Size());
        TFileStream plain(LocalFile(), fmCreate);
        TBoundedStream bounded(plain, limit, StopFlag());
        TnvGZipInflateStream inflate(bounded);
        std::vector<char> buffer(64 * 1024);
        for (std::int64_t got; (got = compressed.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()))) > 0;)
            inflate.WriteBuffer(buffer.data(), got);
        if (!inflate.Complete()) throw EnvZLibError("Uncompressing error - the gzip data is cut short");
    } catch (...) {
        DeleteFile(LocalFile());
        throw;
    }
}

void TnvDownLoadItem::CommitData() {
    TnvInternetItem::CommitData();
    const bool decodes = IsCompressed() && tempFileName_ != LocalFile() && !tempFileName_.empty();
    if (decodes && CanDownload() && FileExists(tempFileName_)) {
        // The content is not what the server meant to send, or not all of it, or it could not
        // be written: the download failed, whatever its parts said.
        const auto failed = [this](const std::string& text, int code) {
            AddError(text, code);
            ResourceState().SetItemStatus(nullptr, StopRequested() ? psTerminated : psFailed);
            SetStatus(ResourceState().Status());
        };
        try {
            DecodeContent();
        } catch (const EnvZLibError& error) {
            failed(error.Message(), ERROR_INTERNET_DECODING_FAILED);
        } catch (const Exception& error) {
            failed(error.Message(), 0);
        }
    }
    // Compressed parts cannot be resumed (the file that would be checked is the decoded one), so
    // the temporary file never outlives the run.
    if (decodes) DeleteFile(tempFileName_);
    try {
        if (CanDownload() && GetCorrectResourceTime() && ResourceInfo() && FileExists(LocalFile()))
            SetFileTimes(LocalFile(), ResourceInfo()->Date());
    } catch (const Exception& error) {
        AddError(error.Message(), 0);  // the file itself is complete
    }
}

// ---- the multi downloader

namespace {

// An item of a TnvMultiDownLoader: its folder, preview and file-time settings are the downloader's.
class TnvMultiDownLoadItem : public TnvDownLoadItem {
public:
    using TnvDownLoadItem::TnvDownLoadItem;
    TnvCustomInternetControl* GetControl() const override { return Owner(); }

protected:
    TnvMultiDownLoader* Owner() const {
        return Collection() ? dynamic_cast<TnvMultiDownLoader*>(Collection()->Owner()) : nullptr;
    }
    bool GetCorrectResourceTime() const override { return Owner() ? Owner()->CorrectResourceTime() : true; }
    int GetPreviewCharCount() const override { return Owner() ? Owner()->PreviewCharCount() : 256; }
    std::string GetLocalFolder() const override { return Owner() ? Owner()->LocalFolder() : std::string(); }
    void DoDataTextProceed(const TStringList& lines) override {
        if (TnvMultiDownLoader* owner = Owner()) owner->DoDataTextProceed(*this, lines);
    }
};

std::string StripFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// One path segment of a URL as a file or folder name that stays where it is put.
std::string SafeSegment(const std::string& segment) { return SafeFileName(PercentDecode(segment)); }

// A relative file path as it is written in a link: the characters that a browser would read as
// something else than a path are escaped.
std::string LinkFromPath(const std::string& path) {
    std::string result;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("%?# \"'<>\\").find(c) != std::string_view::npos) {
            result += '%';
            AppendHexByte(result, byte, THexCase::Upper);
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

void TnvDownLoadList::Update(TCollectionItem*) {
    if (owner_) owner_->ItemsChanged();
}

TnvDownLoadList::TnvDownLoadList(TnvMultiDownLoader* owner)
    : TCollectionOf<TnvDownLoadItem>(
          [owner](TCollection* collection) {
              auto item = std::make_unique<TnvMultiDownLoadItem>(collection);
              if (!owner->LocalFolder().empty()) item->SetLocalFile(AddTrailingBackslash(owner->LocalFolder()));
              return item;
          },
          owner),
      owner_(owner) {}

void TnvUrlItem::Assign(const TPersistent* source) {
    if (const auto* other = dynamic_cast<const TnvUrlItem*>(source)) {
        URL = other->URL;
        Position = other->Position;
        return;
    }
    TCollectionItem::Assign(source);
}

TnvMultiDownLoader::TnvMultiDownLoader(TComponent* owner) : TnvMultiInternetControl(owner), downLoadList_(this) {}

TnvMultiDownLoader::~TnvMultiDownLoader() {
    Destroying();
    isGrabbing_ = false;
    // The items' threads report to this control: they end while it is whole.
    for (int i = 0; i < downLoadList_.Count(); ++i) downLoadList_.Items(i)->Stop();
    for (int i = 0; i < downLoadList_.Count(); ++i) downLoadList_.Items(i)->WaitForThreaders();
    downLoadList_.Clear();
}

void TnvMultiDownLoader::SetDownLoadList(const TnvDownLoadList& value) {
    downLoadList_.Assign(&value);
    if (!IsLoading()) UpdateLocalFiles();
}

void TnvMultiDownLoader::SetLocalFolder(const std::string& value) {
    if (value == localFolder_) return;
    localFolder_ = value;
    if (!IsLoading()) UpdateLocalFiles();
}

void TnvMultiDownLoader::UpdateLocalFiles() {
    for (int i = 0; i < downLoadList_.Count(); ++i) {
        TnvDownLoadItem* item = downLoadList_.Items(i);
        item->SetLocalFile(AddTrailingBackslash(localFolder_) + ExtractFileName(item->LocalFile()));
    }
}

TnvDownLoadItem* TnvMultiDownLoader::Grab(const std::string& url, int maxGrabLevel) {
    if (isGrabbing_) throw EnvInternetError("Operation is in progress", -1);
    TnvUrlParser parser;
    parser.Parse(url);
    grabStartUrl_ = url;
    grabHost_ = LowerCase(parser.Host());
    maxGrabLevel_ = std::max(maxGrabLevel, 0);
    frameHosts_.Clear();
    isGrabbing_ = true;
    TnvDownLoadItem* started = nullptr;
    ProcessGrabbedUrl(url, nullptr, &started);
    if (!started && !IsBusy()) isGrabbing_ = false;
    return started;
}

void TnvMultiDownLoader::StopItems(TnvInternetItem* item) {
    isGrabbing_ = false;
    TnvMultiInternetControl::StopItems(item);
}

void TnvMultiDownLoader::DoIsBusyChanged() {
    if (!IsBusy()) isGrabbing_ = false;
    TnvMultiInternetControl::DoIsBusyChanged();
}

void TnvMultiDownLoader::DoFileExists(const std::string& fileName, std::string& newName, TnvFileExistsAction& action) {
    if (OnFileExists) OnFileExists(*this, fileName, newName, action);
}

bool TnvMultiDownLoader::CanProcessItem(TnvInternetItem& item) {
    bool result = true;
    if (isGrabbing_ && item.ResourceInfo()) {
        const std::string type = LowerCase(item.ResourceInfo()->ContentType());
        const auto has = [&](const char* word) { return type.find(word) != std::string::npos; };
        if (item.ResourceInfo()->StatusCode() >= 400)
            result = false;
        else if (!grabOptions_.Contains(gaGrabAll))
            result = has("html") || (has("image") && grabOptions_.Contains(gaGrabImages)) ||
                     ((has("audio") || has("video")) && grabOptions_.Contains(gaGrabAudioVideo)) ||
                     (has("application") && grabOptions_.Contains(gaGrabData));
    }
    if (!result || item.Committing() || item.LocalFile().empty() || !FileExists(item.LocalFile())) return result;
    std::string newName;
    TnvFileExistsAction action = faReplace;
    DoFileExists(item.LocalFile(), newName, action);
    switch (action) {
    case faRename:
        StoreLocalFile(item, newName);
        return true;
    case faSkip:
        return false;
    case faStop:
        Stop(nullptr);
        return false;
    case faReplace:
        break;
    }
    return true;
}

void TnvMultiDownLoader::ItemProcessCompleted(TnvInternetItem& item) {
    TnvMultiInternetControl::ItemProcessCompleted(item);
    auto* download = dynamic_cast<TnvDownLoadItem*>(&item);
    if (isGrabbing_ && download && CanParseItem(*download)) GrabPage(*download);
}

bool TnvMultiDownLoader::CanParseItem(TnvDownLoadItem& item) {
    const TnvProcessStatus status = item.ResourceState().Status();
    if (status != psSuccess && status != psErrors) return false;
    bool canProcess = false, handled = false;
    DoCanProcessGrabbedUrl(item, canProcess, handled);
    if (handled) return canProcess;
    const TnvResourceInfo* info = item.ResourceInfo();
    return info && info->StatusCode() < 400 && LowerCase(info->ContentType()).find("html") != std::string::npos;
}

void TnvMultiDownLoader::GrabPage(TnvDownLoadItem& item) {
    // A page that cannot be read or written back is an error of its item; the run goes on.
    const std::string pageFile = item.LocalFile();
    TStringList lines;
    try {
        lines.LoadFromFile(pageFile);
    } catch (const Exception& error) {
        DoError(item, error.Message(), 0);
        return;
    }
    TnvUrlList urls;
    ExtractUrls(item, lines, urls);
    const bool browsable = grabOptions_.Contains(gaMakeBrowsable);
    std::string page = browsable ? lines.Join("\r\n") : std::string();
    struct Replacement {
        std::size_t at, length;
        std::string link;
    };
    std::vector<Replacement> replacements;
    for (int i = 0; i < urls.Count() && isGrabbing_; ++i) {
        const TnvUrlItem& found = *urls.Items(i);
        const std::string localFile = ProcessGrabbedUrl(found.URL, &item);
        if (!browsable || localFile.empty() || pageFile.empty() || found.URL.empty() || found.Position <= 0) continue;
        const std::string relative = GetRelativePath(pageFile, localFile);
        const auto at = static_cast<std::size_t>(found.Position - 1);
        // Only where the page holds that text: a list from OnExtractUrls may point elsewhere.
        if (relative.empty() || page.compare(at, found.URL.size(), found.URL) != 0) continue;
        const auto fragment = found.URL.find('#');
        replacements.push_back({at, found.URL.size(),
                                LinkFromPath(relative) + (fragment == std::string::npos ? "" : found.URL.substr(fragment))});
    }
    if (!browsable) return;
    // From the end of the page backwards, so that each replacement finds its place as parsed.
    std::sort(replacements.begin(), replacements.end(), [](const auto& a, const auto& b) { return a.at > b.at; });
    std::size_t limit = page.size();
    for (const Replacement& r : replacements) {
        if (r.at + r.length > limit) continue;  // overlaps one already made
        page.replace(r.at, r.length, r.link);
        limit = r.at;
    }
    try {
        TFileStream file(pageFile, fmCreate);
        file.WriteBuffer(page.data(), static_cast<std::int64_t>(page.size()));
    } catch (const Exception& error) {
        DoError(item, error.Message(), 0);
    }
}

void TnvMultiDownLoader::ExtractUrls(TnvDownLoadItem& item, const TStringList& html, TnvUrlList& urls) {
    bool handled = false;
    DoExtractUrls(item, html, urls, handled);
    if (handled) return;
    TnvHtmlParser parser;
    parser.SetParseMethod(pmTagsOnly);
    parser.ParseLines(html);
    urls.Clear();
    const auto add = [&](const TnvHtmlTag& tag, const char* attributeName, bool frame) {
        const TnvHtmlAttribute* attribute = tag.FindAttribute(attributeName);
        if (!attribute || attribute->AttributeValue.empty()) return;
        TnvUrlItem* url = urls.Add();
        url->URL = attribute->AttributeValue;
        url->Position = attribute->ValuePos;
        if (!frame || !grabOptions_.Contains(gaGrabFrames)) return;
        // The host the frame is really on: a relative source is on the page's own host.
        TnvUrlParser frameUrl;
        frameUrl.Parse(CombineUrl(url->URL, item.URL()));
        const std::string host = LowerCase(frameUrl.Host());
        if (!host.empty() && frameHosts_.IndexOf(host) < 0) frameHosts_.Add(host);
    };
    for (int i = 0; i < parser.FrameList.Count(); ++i) add(*parser.FrameList.Items(i), "src", true);
    for (int i = 0; i < parser.LinkList.Count(); ++i) add(*parser.LinkList.Items(i), "href", false);
    for (int i = 0; i < parser.ImageList.Count(); ++i) add(*parser.ImageList.Items(i), "src", false);
}

bool TnvMultiDownLoader::IsSameSite(const std::string& absoluteUrl) const {
    // The host itself decides, not a text that merely contains it (as "http://other/?h=host" does).
    const std::string lower = LowerCase(absoluteUrl);
    if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0 && lower.rfind("ftp://", 0) != 0)
        return false;
    TnvUrlParser parser;
    parser.Parse(absoluteUrl);
    const std::string host = LowerCase(parser.Host());
    if (host.empty()) return false;
    const bool subdomain = host.size() > grabHost_.size() + 1 &&
                           host.compare(host.size() - grabHost_.size() - 1, std::string::npos, "." + grabHost_) == 0;
    return (!grabHost_.empty() && (host == grabHost_ || subdomain)) || frameHosts_.IndexOf(host) >= 0;
}

TnvDownLoadItem* TnvMultiDownLoader::FindItem(const std::string& url) const { return index_.Find(url); }

bool TnvMultiDownLoader::LocalFileTaken(const std::string& path) const {
    return FileExists(path) || DirectoryExists(path) || index_.HasLocalFile(path);
}

void TnvMultiDownLoader::DoChanged(TnvInternetItem* item) {
    ItemsChanged();
    TnvMultiInternetControl::DoChanged(item);
}

namespace {

// Changes the grab makes to the list and tells the index of itself.
class TOwnChanges {
public:
    explicit TOwnChanges(int& count) : count_(count) { ++count_; }
    ~TOwnChanges() { --count_; }
    TOwnChanges(const TOwnChanges&) = delete;
    TOwnChanges& operator=(const TOwnChanges&) = delete;

private:
    int& count_;
};

}  // namespace

std::string TnvMultiDownLoader::ProcessGrabbedUrl(const std::string& urlText, TnvDownLoadItem* parent,
                                                  TnvDownLoadItem** started) {
    bool canProcess = parent == nullptr || maxGrabLevel_ == 0 || parent->GrabLevel() < maxGrabLevel_ - 1;
    const std::string absolute = CombineUrl(urlText, parent ? parent->URL() : urlText);
    canProcess = canProcess && IsSameSite(absolute) && urlText.find('#') == std::string::npos;
    // A URL that already has an item is not fetched again; its links lead to that item's file.
    if (TnvDownLoadItem* known = absolute.empty() ? nullptr : FindItem(StripFragment(absolute)))
        return known->LocalFile();
    const std::string localFile = GetGrabLocalFile(absolute);
    TnvDownLoadItem* item = nullptr;
    {
        const TOwnChanges own(ownChanges_);
        item = downLoadList_.Add();
        if (parent) item->SetGrabLevel(parent->GrabLevel() + 1);
        item->SetURL(absolute);
        item->SetLocalFile(localFile);
    }
    index_.Add(*item);
    bool handled = false;
    DoProcessNextUrl(*item, canProcess, handled);
    const std::string result = item->LocalFile();
    if (!canProcess) {
        index_.Remove(*item);
        const TOwnChanges own(ownChanges_);
        delete item;  // it leaves the list
        return FileExists(result) ? result : std::string();
    }
    try {
        item->Start(true);
    } catch (const Exception& error) {
        DoError(*item, error.Message(), 0);
    }
    if (started) *started = item;
    return result;
}

std::string TnvMultiDownLoader::GetGrabLocalFile(const std::string& url) {
    TnvUrlParser parser;
    parser.Parse(url);
    const std::string& path = parser.UrlPath();
    // Each segment becomes one safe name below LocalFolder: whatever the URL holds ("..",
    // encoded dots or slashes, back-slashes), the file stays inside the folder.
    std::string relative;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        if (end > start) relative += (relative.empty() ? "" : "/") + SafeSegment(path.substr(start, end - start));
        start = end + 1;
    }
    if (relative.empty() || path.back() == '/' || path.back() == '\\')
        relative += (relative.empty() ? "" : "/") + std::string("index.htm");
    const std::string local = AddTrailingBackslash(localFolder_) + relative;
    if (grabOptions_.Contains(gaReplaceExisting)) return local;
    // A free name: a number before the extension of the file name, which no file and no other
    // item has (two URLs may map to one path before either is written).
    const std::string folder = ExtractFilePath(local);
    const std::string name = ExtractFileName(local);
    const auto dot = name.rfind('.');
    const std::string head = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string tail = dot == std::string::npos ? "" : name.substr(dot);
    std::string candidate = local;
    for (int counter = 1; LocalFileTaken(candidate); ++counter)
        candidate = folder + head + std::to_string(counter) + tail;
    return candidate;
}

}  // namespace nv
