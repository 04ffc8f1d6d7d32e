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
    // Joins `collection`, which owns it.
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
    // Owned by `owner` when one is given.
    explicit TnvDownLoader(TComponent* owner = nullptr);

    // The item, as the download item it is.
    TnvDownLoadItem& Item() const { return static_cast<TnvDownLoadItem&>(TnvSingleInternetControl::Item()); }

    // The folder of a file named by the URL or the server, when LocalFile is empty.
    const std::string& LocalFolder() const { return localFolder_; }
    void SetLocalFolder(const std::string& value);
    // How many characters of the file PreviewText keeps; values below 0 are ignored.
    int PreviewCharCount() const { return previewCharCount_; }
    void SetPreviewCharCount(int value) { if (value >= 0) previewCharCount_ = value; }
    // Whether the completed file gets the resource's date as its modification time.
    bool CorrectResourceTime() const { return correctResourceTime_; }
    void SetCorrectResourceTime(bool value) { correctResourceTime_ = value; }
    // Whether the server may send gzip content, which is decoded into the file.
    bool AllowCompression() const { return Item().AllowCompression(); }
    void SetAllowCompression(bool value) { Item().SetAllowCompression(value); }
    // Compressed content may decode to the larger of this and 64 times its compressed size;
    // more fails the download (a gzip bomb). Values below 1 are ignored.
    std::int64_t MaxDecodedSize() const { return maxDecodedSize_; }
    void SetMaxDecodedSize(std::int64_t value) { if (value > 0) maxDecodedSize_ = value; }

    // The preview of the completed file, on the main thread.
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
