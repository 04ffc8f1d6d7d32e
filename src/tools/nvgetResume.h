#pragma once

#include <string>

#include "norvane/download/nvResourceStateList.h"

namespace nv {

// The resume record of an interrupted download, kept beside the file as "<file>.nvget": the URL,
// the name of the data file, the resource size, the version's validators (ETag, Last-Modified)
// and every part with its progress. The data itself goes to "<file>.nvpart", or to a fresh name
// beside it when a link or a file that is not the user's alone is there. Written atomically, so a
// kill while saving leaves the previous record.
class TResumeRecord {
public:
    explicit TResumeRecord(const std::string& localFile)
        : path_(localFile + ".nvget"), localFile_(localFile), dataPath_(localFile + ".nvpart") {}

    const std::string& Path() const { return path_; }
    const std::string& DataPath() const { return dataPath_; }
    // Saves the parts; raises nv::Exception when the record cannot be written.
    void Save(const std::string& url, const TnvResourceStateList& parts) const;
    // Restores the parts saved for `url` and the data file they are in; false when there is no
    // usable record (none, another URL, or damaged), or its data file is not one the download
    // made (not a plain file of this user, or one with another name linked to it), and `parts`
    // is then left empty. A part counts only the bytes the data file holds: the record is synced
    // to the disk and the data is not, so after a power cut the record may count bytes that
    // never got there, which read back as a hole of the file (it is sized in full when the
    // download starts).
    bool Load(const std::string& url, TnvResourceStateList& parts);
    // Makes an empty data file that nothing else holds: "<file>.nvpart", or while that name (or
    // the name with "~" appended, where compressed data goes) holds anything but a plain file of
    // this user with no other name (a link, a file linked elsewhere, another user's),
    // "<file>.2.nvpart" and so on; never through a link. Raises nv::Exception when none can be
    // made.
    void CreateDataFile();
    void Remove() const;

private:
    static constexpr int kDataFileNames = 100;
    // "<file>.nvpart" for 1, "<file>.<n>.nvpart" for the others.
    std::string DataFileName(int n) const;
    bool IsDataFileName(const std::string& path) const;

    std::string path_;
    std::string localFile_;
    std::string dataPath_;
};

}  // namespace nv
