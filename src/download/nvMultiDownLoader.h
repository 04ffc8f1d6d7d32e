#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "download/nvMultiDC.h"
#include "platform/CriticalSection.h"

namespace nv {

// An item that downloads a resource into a local file (or the caller's stream) in two phases:
// one thread fetches the resource information; then the item splits the resource into parts,
// prepares the file (fresh, or reopened to resume) and starts one download thread per part, all
// writing at their own offsets. After the last thread it makes a preview, decodes gzip content
// and stamps the file with the resource's date.
class TnvDownLoadItem : public TnvInternetItem {
public:
    explicit TnvDownLoadItem(TCollection* collection);
    ~TnvDownLoadItem() override;

    bool AllowCompression() const { return allowCompression_; }
    void SetAllowCompression(bool value) { allowCompression_ = value; }
    const TStringList& PreviewText() const { return previewText_; }
    const std::string& TempFileName() const { return tempFileName_; }

    void SetURL(const std::string& value) override;
    void Assign(const TPersistent* source) override;

    // The file name a Content-Disposition value offers, reduced to a plain name inside the
    // download folder: empty when it names nothing usable ("", dots only, or only a folder).
    static std::string FileNameFromDisposition(const std::string& contentDisposition);
    // How many parts a resource of `size` bytes is split into.
    int GetPartCount();

    // The least that gzip content may decode to before the download is refused as a bomb; the
    // bound is the larger of this and 64 times the compressed size.
    static constexpr std::int64_t DefaultMaxDecodedSize = std::int64_t{256} << 20;
    static constexpr std::int64_t DecodedSizeRatio = 64;

protected:
    virtual void DoDataTextProceed(const TStringList& /*lines*/) {}
    virtual std::int64_t GetMaxDecodedSize() const { return DefaultMaxDecodedSize; }
    virtual bool GetCorrectResourceTime() const { return true; }
    virtual int GetPreviewCharCount() const { return 256; }
    virtual std::string GetLocalFolder() const { return std::string(); }
    virtual void MakePreviewText();

    bool CanProcess() override;
    void AssignThreaderEvents(TnvCustomThreader& thread) override;
    void AssignThreaderParams(TnvCustomThreader& thread) override;
    TStream* GetDataStream() override;
    std::unique_ptr<TnvCustomThreader> CreateThreader(TStream* dataStream, bool resourceInfoOnly) override;
    void InternalStart(bool resourceInfoOnly) override;
    void ProcessCompleted(TnvCustomThreader& thread) override;
    void SetStatus(TnvProcessStatus status) override;
    void DoGetResourceInfo(TnvResourceInfo* info) override;
    void CommitData() override;

private:
    std::int64_t ResourceSize() const;
    bool IsCompressed() const;
    bool CanDownload();
    bool IsSizeInRange(std::int64_t size) const;
    bool CanResume();
    void BoundOpenParts(std::int64_t size);
    void StartDownload(const TnvUrlParser& urlParser);
    // Whether the saved parts come from another version of the resource than `info` describes.
    bool PartsAreStale(const TnvResourceInfo& info);
    // Starts the run's data again from the first byte after a thread found the server's answer
    // unfit (ERROR_HTTP_RANGE_IGNORED: in one part; ERROR_HTTP_RESOURCE_CHANGED: after asking
    // for the information again).
    void RestartDownload(int reason, const TnvUrlParser& urlParser);
    // Decodes the gzip temporary file into LocalFile; raises when it is damaged, cut, larger than
    // the bound or the item is stopped, leaving no partial LocalFile.
    void DecodeContent();

    TCriticalSection dataLock_;
    TStringList previewText_;
    bool downloadPending_ = false;
    bool downloadStarted_ = false;
    bool allowCompression_ = true;
    std::string tempFileName_;
    int restartReason_ = 0;  // the error code that restarts the data once all threads ended
    int restartsLeft_ = 0;
};

}  // namespace nv
