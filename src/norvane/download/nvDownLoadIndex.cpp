#include "norvane/download/nvDownLoadIndex.h"

#include "norvane/download/nvMultiDownLoader.h"

namespace nv {

TnvDownLoadItem* TnvDownLoadIndex::Find(const std::string& url) {
    Build();
    const auto found = byUrl_.find(url);
    return found == byUrl_.end() ? nullptr : found->second;
}

bool TnvDownLoadIndex::HasLocalFile(const std::string& path) {
    Build();
    return localFiles_.count(path) > 0;
}

void TnvDownLoadIndex::Add(TnvDownLoadItem& item) {
    if (!valid_) return;
    byUrl_.emplace(item.URL(), &item);  // an earlier item of that URL stays the one found
    ++localFiles_[item.LocalFile()];
}

void TnvDownLoadIndex::Remove(TnvDownLoadItem& item) {
    if (!valid_) return;
    const auto found = byUrl_.find(item.URL());
    if (found != byUrl_.end() && found->second == &item) byUrl_.erase(found);
    const auto file = localFiles_.find(item.LocalFile());
    if (file != localFiles_.end() && --file->second == 0) localFiles_.erase(file);
}

void TnvDownLoadIndex::Build() {
    if (valid_) return;
    byUrl_.clear();
    localFiles_.clear();
    valid_ = true;
    for (int i = 0; i < list_.Count(); ++i) Add(*list_.Items(i));
}

}  // namespace nv
