#include "download/nvMultiDownLoader.h"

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
    return dotsOnly(name) ? std::string() : name;
}

void TnvDownLoadItem::DoGetResourceInfo(TnvResourceInfo* info) {
    TnvInternetItem::DoGetResourceInfo(info);
    const TnvCustomInternetControl* control = GetControl();
    if (!info || (control && control->DoNotGetResourceInfo())) return;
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
    TnvInternetItem::SetStatus(status);
}

void TnvDownLoadItem::InternalStart(bool resourceInfoOnly) {
    downloadPending_ = !resourceInfoOnly;
    downloadStarted_ = false;
    TnvInternetItem::InternalStart(true);
}

void TnvDownLoadItem::AssignThreaderParams(TnvCustomThreader& thread) {
    TnvInternetItem::AssignThreaderParams(thread);
    thread.SetDataLock(&dataLock_);
    thread.SetAllowCompression(allowCompression_);
}

std::unique_ptr<TnvCustomThreader> TnvDownLoadItem::CreateThreader(TStream* dataStream, bool resourceInfoOnly) {
    return std::make_unique<TnvDownLoadThreader>(URL(), dataStream, resourceInfoOnly);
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
    if (TStream* stream = GetDataStream()) stream->SetSize(std::max<std::int64_t>(ResourceSize(), 0));
    const TnvProcessStatus previous = ResourceState().Status();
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
    if (downloadPending_ && CanDownload()) {
        downloadPending_ = false;
        downloadStarted_ = true;
        try {
            StartDownload(thread.UrlParser());
            if (IsBusy()) return;  // the data threads carry the run on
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

void TnvDownLoadItem::CommitData() {
    TnvInternetItem::CommitData();
    if (!CanDownload()) return;
    try {
        if (IsCompressed() && FileExists(tempFileName_) && tempFileName_ != LocalFile()) {
            {
                TFileStream compressed(tempFileName_, fmOpenRead);
                TFileStream plain(LocalFile(), fmCreate);
                TnvGZipInflateStream inflate(plain);
                std::vector<char> buffer(128 * 1024);
                for (std::int64_t got; (got = compressed.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()))) > 0;)
                    inflate.WriteBuffer(buffer.data(), got);
            }
            DeleteFile(tempFileName_);
        }
        if (GetCorrectResourceTime() && ResourceInfo() && FileExists(LocalFile()))
            SetFileTimes(LocalFile(), ResourceInfo()->Date());
    } catch (const Exception& error) {
        AddError(error.Message(), 0);
    }
}

}  // namespace nv
