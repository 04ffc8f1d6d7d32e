#include "norvane/download/nvDownLoader.h"

#include "norvane/http/nvUtils.h"
#include "norvane/platform/FileUtils.h"

namespace nv {

TnvDownLoader* TnvSingleDownLoadItem::Owner() const {
    return Collection() ? dynamic_cast<TnvDownLoader*>(Collection()->Owner()) : nullptr;
}

TnvCustomInternetControl* TnvSingleDownLoadItem::GetControl() const { return Owner(); }

bool TnvSingleDownLoadItem::GetCorrectResourceTime() const { return Owner() ? Owner()->CorrectResourceTime() : true; }

int TnvSingleDownLoadItem::GetPreviewCharCount() const { return Owner() ? Owner()->PreviewCharCount() : 256; }

std::string TnvSingleDownLoadItem::GetLocalFolder() const { return Owner() ? Owner()->LocalFolder() : std::string(); }

std::int64_t TnvSingleDownLoadItem::GetMaxDecodedSize() const {
    return Owner() ? Owner()->MaxDecodedSize() : DefaultMaxDecodedSize;
}

void TnvSingleDownLoadItem::DoDataTextProceed(const TStringList& lines) {
    if (TnvDownLoader* owner = Owner(); owner && owner->OnDataTextProceed) owner->OnDataTextProceed(*owner, lines);
}

TnvDownLoader::TnvDownLoader(TComponent* owner)
    : TnvSingleInternetControl(owner, [](TCollection* collection) { return std::make_unique<TnvSingleDownLoadItem>(collection); }) {}

void TnvDownLoader::SetLocalFolder(const std::string& value) {
    if (value == localFolder_) return;
    localFolder_ = value;
    if (IsLoading()) return;
    SetLocalFile(AddTrailingBackslash(localFolder_) + ExtractFileName(LocalFile()));
    DoChanged(&Item());
}

}  // namespace nv
