#pragma once

#include <string>
#include <unordered_map>

#include "norvane/platform/nvExport.h"

namespace nv {

class TnvDownLoadItem;
class TnvDownLoadList;

// The items of a download list by URL and by local file, so that a grab finds a known URL or a
// taken name at once, whatever the number of items. Built from the list when asked after a change
// it was not told of (Invalidate); changes it is told of (Add, Remove) keep it. Main thread only.
class NV_EXPORT TnvDownLoadIndex {
public:
    // An index of `list`, which must outlive it.
    explicit TnvDownLoadIndex(const TnvDownLoadList& list) : list_(list) {}

    // The first item of the list with that URL; null when none.
    TnvDownLoadItem* Find(const std::string& url);
    // Whether an item has that local file.
    bool HasLocalFile(const std::string& path);

    // Drops the index after the list changed; the next lookup builds it again.
    void Invalidate() { valid_ = false; }
    // An item just added to the list, with its URL and local file as now.
    void Add(TnvDownLoadItem& item);
    // An item about to leave the list, the only one of its URL, with its URL and local file as
    // when it was added.
    void Remove(TnvDownLoadItem& item);

private:
    void Build();

    const TnvDownLoadList& list_;
    bool valid_ = false;
    std::unordered_map<std::string, TnvDownLoadItem*> byUrl_;
    std::unordered_map<std::string, int> localFiles_;  // path: items that have it
};

}  // namespace nv
