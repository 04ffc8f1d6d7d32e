#include "norvane/download/nvMultiDownLoader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include "norvane/content/nvHtmlEntities.h"
#include "norvane/content/nvHtmlParser.h"
#include "norvane/http/nvHttpRequest.h"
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
    if (const auto* other = dynamic_cast<const TnvDownLoadItem*>(source)) {
        allowCompression_ = other->allowCompression_;
        mirrors_.Addresses().Assign(&other->mirrors_.Addresses());
    }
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
    mirrors_.Reset();
    TnvInternetItem::InternalStart(true);
}

void TnvDownLoadItem::AssignThreaderEvents(TnvCustomThreader& thread) {
    TnvInternetItem::AssignThreaderEvents(thread);
    // An answer that cannot serve the parts as split restarts the data from its first byte:
    // the other threads are stopped and their parts discarded, so none of them is retried or
    // counted, and the error is no error of the download.
    thread.OnError = [this, report = std::move(thread.OnError)](TnvCustomThreader& sender,
                                                                const std::string& text, int code) {
        // A mirror's failure is no error of the download: the mirror is dropped and its part goes
        // on from the URL when the thread has ended.
        if (const auto mirror = mirrorThreads_.find(&sender); mirror != mirrorThreads_.end()) {
            mirrors_.Drop(mirror->second);
            return;
        }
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
    firstAddress_.Assign(urlParser);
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
        const std::string mirror = mirrors_.AddressOfPart(i);
        if (mirror.empty())
            StartFirstAddressPart(part, urlParser);
        else
            StartMirrorPart(part, mirror);
    }
}

void TnvDownLoadItem::StartFirstAddressPart(TnvResourceStateItem* part, const TnvUrlParser& urlParser) {
    TnvCustomThreader* thread = AddThreader(part, false);
    thread->SetResourceInfoCopy(ResourceInfo());
    thread->UrlParser().Assign(urlParser);
    thread->Perform();
}

void TnvDownLoadItem::StartMirrorPart(TnvResourceStateItem* part, const std::string& address) {
    TnvCustomThreader* thread = AddThreader(part, false);
    mirrorThreads_[thread] = address;
    // Another server tags the same bytes its own way: its ranges are asked for without a
    // validator and its answers compared by size alone.
    TnvResourceInfo info;
    if (ResourceInfo()) info.Assign(ResourceInfo());
    info.SetETag("");
    info.SetLastModified("");
    thread->SetResourceInfoCopy(&info);
    thread->SetURL(address);
    thread->OnUrlParsing = nullptr;  // the item's credentials are for its URL's server
    thread->SetTryCount(1);
    thread->Perform();
}

void TnvDownLoadItem::ThreaderTerminated(TnvCustomThreader& thread) {
    const bool fromMirror = mirrorThreads_.erase(&thread) > 0;
    TnvThreaderHolder* holder = HolderOf(thread);
    TnvResourceStateItem* part = holder ? holder->StateItem : nullptr;
    if (fromMirror && part && thread.Status() == psFailed && part->Status() == psFailed && !StopRequested() &&
        restartReason_ == 0) {
        ResourceState().SetItemStatus(part, psProcess);
        StartFirstAddressPart(part, firstAddress_);
    }
    TnvInternetItem::ThreaderTerminated(thread);
}

void TnvDownLoadItem::RestartPart(TnvResourceStateItem* part, TnvCustomThreader& finished) {
    // A part begun anew goes to the URL, whichever thread made room for it.
    if (!mirrors_.HasAddresses()) return TnvInternetItem::RestartPart(part, finished);
    ResourceState().SetItemStatus(part, psProcess);
    StartFirstAddressPart(part, firstAddress_);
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

// The file's time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"); empty when it has none.
std::string HttpDateOfFile(const std::string& path) {
    struct stat status {};
    std::tm utc{};
    if (::stat(path.c_str(), &status) != 0 || !gmtime_r(&status.st_mtime, &utc)) return "";
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// Whether the file is a page by its name, for a page whose answer (304) says no type.
bool IsPageFile(const std::string& path) {
    const std::string name = LowerCase(ExtractFileName(path));
    const auto endsWith = [&](const char* tail) {
        const std::string t = tail;
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    return endsWith(".htm") || endsWith(".html");
}

// A URL as the value of a quoted attribute: nothing in it ends the value or starts markup.
std::string AttributeText(const std::string& url) {
    std::string result;
    for (const char c : url) {
        switch (c) {
            case '&':
                result += "&amp;";
                break;
            case '"':
                result += "&quot;";
                break;
            case '\'':
                result += "&#39;";
                break;
            case '<':
                result += "&lt;";
                break;
            case '>':
                result += "&gt;";
                break;
            default:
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
    if (!IsBusy()) {
        RewritePages();
        isGrabbing_ = false;
    }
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
        if (item.ResourceInfo()->StatusCode() >= 400 || IsUnchanged(item))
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
    auto* download = dynamic_cast<TnvDownLoadItem*>(&item);
    if (download) FinishUpdate(*download);
    TnvMultiInternetControl::ItemProcessCompleted(item);
    if (isGrabbing_ && download && CanParseItem(*download)) GrabPage(*download);
}

bool TnvMultiDownLoader::CanParseItem(TnvDownLoadItem& item) {
    const TnvProcessStatus status = item.ResourceState().Status();
    const bool unchanged = IsUnchanged(item);
    if (status != psSuccess && status != psErrors && !unchanged) return false;
    bool canProcess = false, handled = false;
    DoCanProcessGrabbedUrl(item, canProcess, handled);
    if (handled) return canProcess;
    if (unchanged) return IsPageFile(CopyFileOf(item));
    const TnvResourceInfo* info = item.ResourceInfo();
    return info && info->StatusCode() < 400 && LowerCase(info->ContentType()).find("html") != std::string::npos;
}

bool TnvMultiDownLoader::IsUnchanged(const TnvInternetItem& item) const {
    // Only an answer to our own question: a 304 nobody asked for says nothing about the file.
    const auto asked = [&](const std::unique_ptr<TnvHttpRequest>& request) {
        return request.get() == item.HttpRequest();
    };
    return item.ResourceInfo() && item.ResourceInfo()->StatusCode() == 304 && item.HttpRequest() &&
           std::any_of(conditionalRequests_.begin(), conditionalRequests_.end(), asked) &&
           FileExists(CopyFileOf(item));
}

std::string TnvMultiDownLoader::CopyFileOf(const TnvInternetItem& item) const {
    static const std::string kPartial = ".nvpart";
    const std::string& file = item.LocalFile();
    if (file.size() <= kPartial.size() ||
        file.compare(file.size() - kPartial.size(), kPartial.size(), kPartial) != 0)
        return file;
    std::string copy = file.substr(0, file.size() - kPartial.size());
    return updatedFiles_.count(copy) ? copy : file;
}

void TnvMultiDownLoader::FinishUpdate(TnvDownLoadItem& item) {
    const std::string copy = CopyFileOf(item);
    const std::string& partial = item.LocalFile();
    if (copy == partial) return;
    if (item.ResourceState().Count() == 0 || item.ResourceState().Status() != psSuccess) {
        DeleteFile(partial);
    } else if (!RenameFile(partial, copy)) {
        const std::string text =
            Format("Cannot replace \"%s\" with the new copy (kept in \"%s\"): %s", copy.c_str(),
                   partial.c_str(), SysErrorMessage(errno).c_str());
        item.Errors().Add(text, 0);
        item.ResourceState().SetItemStatus(nullptr, psFailed);
        DoError(item, text, 0);
    }
}

bool TnvMultiDownLoader::HasLocalCopy(TnvInternetItem& item) const {
    return (item.ResourceState().Count() > 0 && item.ResourceState().Status() == psSuccess) ||
           IsUnchanged(item);
}

void TnvMultiDownLoader::AskIfModified(TnvDownLoadItem& item, const std::string& file) {
    const std::string date = HttpDateOfFile(file);
    if (date.empty()) return;
    auto request = std::make_unique<TnvHttpRequest>();
    request->Header().ExtraFields().Add("If-Modified-Since: " + date);
    item.SetHttpRequest(request.get());
    conditionalRequests_.push_back(std::move(request));
}

void TnvMultiDownLoader::GrabPage(TnvDownLoadItem& item) {
    // A page that cannot be read or written back is an error of its item; the run goes on.
    const std::string pageFile = CopyFileOf(item);
    TStringList lines;
    try {
        lines.LoadFromFile(pageFile);
    } catch (const Exception& error) {
        DoError(item, error.Message(), 0);
        return;
    }
    TnvUrlList urls;
    std::string base = item.URL();
    ExtractUrls(item, lines, urls, base);
    const bool browsable = grabOptions_.Contains(gaMakeBrowsable);
    const std::string page = browsable ? lines.Join("\r\n") : std::string();
    TPendingPage pending{item.URL(), pageFile, {}};
    for (int i = 0; i < urls.Count() && isGrabbing_; ++i) {
        const TnvUrlItem& found = *urls.Items(i);
        // What the page says, as a browser reads it ("&amp;" is "&").
        const std::string url = DecodeHtmlEntities(found.URL);
        const std::string localFile = ProcessGrabbedUrl(url, &item, nullptr, base);
        if (!browsable || pageFile.empty() || found.URL.empty() || found.Position <= 0) continue;
        const auto at = static_cast<std::size_t>(found.Position - 1);
        // Only where the page holds that text: a list from OnExtractUrls may point elsewhere.
        if (page.compare(at, found.URL.size(), found.URL) != 0) continue;
        const std::string absolute = CombineUrl(url, base);
        if (absolute.empty()) continue;
        const auto fragment = std::min(absolute.find('#'), absolute.size());
        pending.links.push_back(
            {at, found.URL, absolute.substr(0, fragment), absolute.substr(fragment), localFile});
    }
    // Rewritten once the run has ended, when it is known what was saved.
    if (!pending.links.empty()) pendingPages_.push_back(std::move(pending));
}

void TnvMultiDownLoader::RewritePages() {
    for (TPendingPage& pending : std::exchange(pendingPages_, {})) {
        TnvDownLoadItem* pageItem = FindItem(pending.url);
        TStringList lines;
        try {
            lines.LoadFromFile(pending.file);
        } catch (const Exception& error) {
            if (pageItem) DoError(*pageItem, error.Message(), 0);
            continue;
        }
        std::string page = lines.Join("\r\n");
        // From the end of the page backwards, so that each replacement finds its place as parsed.
        std::sort(pending.links.begin(), pending.links.end(),
                  [](const auto& a, const auto& b) { return a.at > b.at; });
        std::size_t limit = page.size();
        for (const TPageLink& link : pending.links) {
            if (link.at + link.written.size() > limit ||
                page.compare(link.at, link.written.size(), link.written) != 0)
                continue;  // overlaps one already made
            std::string target = link.localFile;
            if (TnvDownLoadItem* fetched = FindItem(link.url))
                target = HasLocalCopy(*fetched) ? CopyFileOf(*fetched) : std::string();
            const std::string relative =
                target.empty() || !FileExists(target) ? "" : GetRelativePath(pending.file, target);
            page.replace(link.at, link.written.size(),
                         relative.empty() ? AttributeText(link.url + link.fragment)
                                          : LinkFromPath(relative) + link.fragment);
            limit = link.at;
        }
        // The page keeps the server's time, which the next run's If-Modified-Since sends.
        struct stat saved {};
        const bool dated = ::stat(pending.file.c_str(), &saved) == 0;
        try {
            TFileStream file(pending.file, fmCreate);
            file.WriteBuffer(page.data(), static_cast<std::int64_t>(page.size()));
        } catch (const Exception& error) {
            if (pageItem) DoError(*pageItem, error.Message(), 0);
        }
        const timespec times[2] = {saved.st_atim, saved.st_mtim};
        if (dated) ::utimensat(AT_FDCWD, pending.file.c_str(), times, 0);
    }
}

void TnvMultiDownLoader::ExtractUrls(TnvDownLoadItem& item, const TStringList& html,
                                     TnvUrlList& urls, std::string& base) {
    bool handled = false;
    DoExtractUrls(item, html, urls, handled);
    if (handled) return;
    TnvHtmlParser parser;
    parser.SetParseMethod(pmTagsOnly);
    parser.ParseLines(html);
    urls.Clear();
    // The first <base href> is what the page's relative URLs start from.
    for (int i = 0; i < parser.AllTags.Count(); ++i) {
        const TnvHtmlTag& tag = *parser.AllTags.Items(i);
        if (!SameText(tag.TagName, "base")) continue;
        const TnvHtmlAttribute* href = tag.FindAttribute("href");
        if (!href || href->AttributeValue.empty()) continue;
        const std::string combined =
            CombineUrl(DecodeHtmlEntities(href->AttributeValue), item.URL());
        if (!combined.empty()) base = combined;
        break;
    }
    const auto add = [&](const TnvHtmlTag& tag, const char* attributeName, bool frame) {
        const TnvHtmlAttribute* attribute = tag.FindAttribute(attributeName);
        if (!attribute || attribute->AttributeValue.empty()) return;
        TnvUrlItem* url = urls.Add();
        url->URL = attribute->AttributeValue;
        url->Position = attribute->ValuePos;
        if (!frame || !grabOptions_.Contains(gaGrabFrames)) return;
        // The host the frame is really on: a relative source is on the page's own host.
        TnvUrlParser frameUrl;
        frameUrl.Parse(CombineUrl(DecodeHtmlEntities(url->URL), base));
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
    // A file of an earlier run is the one to update, unless an item of this run has it.
    const bool fileTaken = !grabOptions_.Contains(gaUpdateExisting) && FileExists(path);
    return fileTaken || DirectoryExists(path) || index_.HasLocalFile(path) ||
           updatedFiles_.count(path) > 0;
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
                                                  TnvDownLoadItem** started, const std::string& base) {
    const std::string absolute = CombineUrl(urlText, !base.empty() ? base : parent ? parent->URL() : urlText);
    // A URL that already has an item is not fetched again; its links lead to that item's file.
    if (TnvDownLoadItem* known = absolute.empty() ? nullptr : FindItem(StripFragment(absolute)))
        return CopyFileOf(*known);
    bool canProcess = (parent == nullptr || maxGrabLevel_ == 0 || parent->GrabLevel() < maxGrabLevel_ - 1) &&
                      IsSameSite(absolute) && urlText.find('#') == std::string::npos;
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
    // The pages of a browsable copy lead to the local files, no longer to the site: they are
    // fetched whole again, to be searched for the site's links.
    const bool browsablePage = grabOptions_.Contains(gaMakeBrowsable) && IsPageFile(result);
    if (grabOptions_.Contains(gaUpdateExisting) && !grabOptions_.Contains(gaReplaceExisting) &&
        FileExists(result)) {
        // The earlier copy stays as it is until a new one is complete; whatever holds the
        // partial name is removed, never written through.
        const std::string partial = result + ".nvpart";
        DeleteFile(partial);
        updatedFiles_.insert(result);
        {
            const TOwnChanges own(ownChanges_);
            index_.Remove(*item);
            item->SetLocalFile(partial);
            index_.Add(*item);
        }
        if (!browsablePage) AskIfModified(*item, result);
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
        relative += (relative.empty() ? "" : "/") + indexFileName_;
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
