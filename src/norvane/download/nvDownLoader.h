#pragma once

#include <functional>
#include <string>

#include "norvane/download/nvMultiDownLoader.h"
#include "norvane/download/nvSingleDC.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvDownLoader;

// The download item of a TnvDownLoader: its folder, preview and file-time settings are the
// downloader's.
class NV_EXPORT TnvSingleDownLoadItem : public TnvDownLoadItem {
public:
    explicit TnvSingleDownLoadItem(TCollection* collection) : TnvDownLoadItem(collection) {}
    TnvCustomInternetControl* GetControl() const override;

protected:
    TnvDownLoader* Owner() const;
    bool GetCorrectResourceTime() const override;
    int GetPreviewCharCount() const override;
    std::string GetLocalFolder() const override;
    std::int64_t GetMaxDecodedSize() const override;
    void DoDataTextProceed(const TStringList& lines) override;
};

// Downloads one resource into a local file, or into a folder under the name the URL or the
// server gives, with several threads when the server allows byte ranges; resumable from the
// item's parts.
class NV_EXPORT TnvDownLoader : public TnvSingleInternetControl {
public:
    explicit TnvDownLoader(TComponent* owner = nullptr);

    TnvDownLoadItem& Item() const { return static_cast<TnvDownLoadItem&>(TnvSingleInternetControl::Item()); }

    const std::string& LocalFolder() const { return localFolder_; }
    void SetLocalFolder(const std::string& value);
    int PreviewCharCount() const { return previewCharCount_; }
    void SetPreviewCharCount(int value) { if (value >= 0) previewCharCount_ = value; }
    bool CorrectResourceTime() const { return correctResourceTime_; }
    void SetCorrectResourceTime(bool value) { correctResourceTime_ = value; }
    bool AllowCompression() const { return Item().AllowCompression(); }
    void SetAllowCompression(bool value) { Item().SetAllowCompression(value); }
    // Compressed content may decode to the larger of this and 64 times its compressed size;
    // more fails the download (a gzip bomb). Values below 1 are ignored.
    std::int64_t MaxDecodedSize() const { return maxDecodedSize_; }
    void SetMaxDecodedSize(std::int64_t value) { if (value > 0) maxDecodedSize_ = value; }

    std::function<void(TnvDownLoader& sender, const TStringList& text)> OnDataTextProceed;

protected:
    void WriteProperties(TStringList& values) const override;
    void ReadProperties(const TStringList& values) override;

private:
    std::string localFolder_;
    int previewCharCount_ = 256;
    bool correctResourceTime_ = true;
    std::int64_t maxDecodedSize_ = TnvDownLoadItem::DefaultMaxDecodedSize;
};

}  // namespace nv
