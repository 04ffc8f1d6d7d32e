#pragma once

#include <string>

#include "download/nvResourceStateList.h"

namespace nv {

// The resume record of an interrupted download, kept beside the file as "<file>.nvget": the URL,
// the resource size, the version's validators (ETag, Last-Modified) and every part with its
// progress. Written atomically, so a kill while saving
// leaves the previous record.
class TResumeRecord {
public:
    explicit TResumeRecord(std::string localFile) : path_(std::move(localFile) + ".nvget") {}

    const std::string& Path() const { return path_; }
    // Saves the parts; raises nv::Exception when the record cannot be written.
    void Save(const std::string& url, const TnvResourceStateList& parts) const;
    // Restores the parts saved for `url`; false when there is no usable record (none, another
    // URL, or damaged), and `parts` is then left empty.
    bool Load(const std::string& url, TnvResourceStateList& parts) const;
    void Remove() const;

private:
    std::string path_;
};

}  // namespace nv
