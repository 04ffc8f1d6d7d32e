#include "download/nvMultiDownLoader.h"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "http/nvUtils.h"
#include "http/nvZLibStreams.h"
#include "platform/FileUtils.h"
#include "platform/Format.h"
#include "transfer/nvUrlParser.h"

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
    std::string name = GetHeaderParameter(contentDisposition, "filename=");
    // Only the last component of whatever path the server sends: the file stays in its folder.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // Dots alone name no file: "." and ".." are folders, and "..." would become ".." once its
    // trailing dot is dropped.
    const auto dotsOnly = [](const std::string& text) { return text.find_first_not_of('.') == std::string::npos; };
    name = Trim(name);
    if (dotsOnly(name)) return std::string();
    name = MakeValidFileName(name, "_");
    // Nor does a control character from the server reach a file name (or a terminal showing it).
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
    return dotsOnly(name) ? std::string() : name;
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
    TnvInternetItem::InternalStart(true);
}

void TnvDownLoadItem::AssignThreaderEvents(TnvCustomThreader& thread) {
    TnvInternetItem::AssignThreaderEvents(thread);
    // An answer that cannot serve the parts as split restarts the data from its first byte:
    // the other threads are stopped and their parts discarded, so none of them is retried or
    // counted, and the error is no error of the download.
    thread.OnError = [this, report = std::move(thread.OnError)](TnvCustomThreader& sender, const std::string& text,
                                                                int code) {
        const bool restarts = code == ERROR_HTTP_RANGE_IGNORED || code == ERROR_HTTP_RESOURCE_CHANGED;
        if (restarts && restartReason_ == 0 && restartsLeft_ > 0 && !StopRequested()) {
            --restartsLeft_;
            restartReason_ = code;
            ClearResourceState();
            StopThreaders();
            return;
        }
        if (restarts && restartReason_ != 0) return;  // the restart under way covers it
        report(sender, text, code);
    };
}

void TnvDownLoadItem::RestartDownload(int reason, const TnvUrlParser& urlParser) {
    if (TnvCustomInternetControl* control = GetControl(); control && reason == ERROR_HTTP_RESOURCE_CHANGED)
        control->DoResourceChanged(*this);
    ClearResourceState();
    ResourceState().ResetStatus();
    if (reason == ERROR_HTTP_RANGE_IGNORED && ResourceInfo()) {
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
    if (size <= 0 || !ResourceInfo()->AllowsRandomAccess() || UsesConnection()) return 1;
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

void TnvDownLoadItem::StartDownload(const TnvUrlParser& urlParser) {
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
        TnvCustomThreader* thread = AddThreader(ResourceState().Items(i), false);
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
            AddError(error.Message(), 0);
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

}  // namespace nv
