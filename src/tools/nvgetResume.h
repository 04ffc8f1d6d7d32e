#pragma once

#include <string>

#include "download/nvResourceStateList.h"

namespace nv {

// The resume record of an interrupted download, kept beside the file as "<file>.nvget": the URL,
// the resource size, the version's validators (ETag, Last-Modified) and every part with its
// progress. The data itself goes to "<file>.nvpart". Written atomically, so a kill while saving
// leaves the previous record.
class TResumeRecord {
public:
    explicit TResumeRecord(const std::string& localFile)
        : path_(localFile + ".nvget"), dataPath_(localFile + ".nvpart") {}

    const std::string& Path() const { return path_; }
    const std::string& DataPath() const { return dataPath_; }
    // Saves the parts; raises nv::Exception when the record cannot be written.
    void Save(const std::string& url, const TnvResourceStateList& parts) const;
    // Restores the parts saved for `url`; false when there is no usable record (none, another
    // URL, or damaged), and `parts` is then left empty. A part counts only the bytes the data file
    // holds: the record is synced to the disk and the data is not, so after a power cut the
    // record may count bytes that never got there, which read back as a hole of the file (it is
    // sized in full when the download starts).
    bool Load(const std::string& url, TnvResourceStateList& parts) const;
    void Remove() const;

private:
    std::string path_;
    std::string dataPath_;
};

}  // namespace nv
