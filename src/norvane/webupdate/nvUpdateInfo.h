#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norvane/download/nvResourceStateList.h"
#include "norvane/platform/Collection.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// Where an update stands. Entries move forward only: download -> ready -> success or failed.
enum TnvUpdateStatus : std::uint8_t {
    usDownload,  // accepted, file not (completely) downloaded
    usReady,     // file downloaded, script not yet run
    usSuccess,   // script ran without an error word, or the application took it over
    usFailed,    // the script's log held an error word
    usWaiting,   // handed to the application to apply at its restart; not known to be applied
};

// The texts of the update information file: "download", "ready", "success", "failed",
// "waiting".
NV_EXPORT std::string UpdateStatusText(TnvUpdateStatus status);
// The status whose text equals text ignoring ASCII case; usDownload for any other text.
NV_EXPORT TnvUpdateStatus UpdateStatusFromText(const std::string& text);
// "yes" or "no".
NV_EXPORT std::string TerminateText(bool needTerminate);
// True for "yes" ignoring ASCII case; false for "no" and any other text.
NV_EXPORT bool TerminateFromText(const std::string& text);

// A patch that makes an update file from the file of an earlier version: a child "delta" of the
// update with "from" (that version), "url", "size" (of the patch, in bytes) and "sha256" (of the
// patch).
struct NV_EXPORT TnvDeltaPatchInfo {
    std::string From;       // the earlier version
    std::string URL;        // of the patch
    std::int64_t Size = 0;  // of the patch, in bytes
    std::string Sha256;     // of the patch
};

// The chunk index of an update file: the update's attributes "chunkindex" (its address),
// "chunkindexsize" (bytes) and "chunkindexsha256".
struct NV_EXPORT TnvChunkIndexInfo {
    std::string URL;        // of the index
    std::int64_t Size = 0;  // of the index, in bytes
    std::string Sha256;     // of the index
};

// One update: its file, version, script and progress.
class NV_EXPORT TnvUpdateInfoItem : public TCollectionItem {
public:
    // Joins `collection`, which owns it.
    explicit TnvUpdateInfoItem(TCollection* collection);

    // Address of the update file.
    const std::string& URL() const { return url_; }
    void SetURL(const std::string& value) { url_ = value; }
    // Version text in the form the version rule expects.
    const std::string& Version() const { return version_; }
    void SetVersion(const std::string& value) { version_ = value; }
    // Size as text; only shown to the user.
    const std::string& Size() const { return size_; }
    void SetSize(const std::string& value) { size_ = value; }
    // Path of the downloaded file, set when its download starts.
    const std::string& LocalFile() const { return localFile_; }
    void SetLocalFile(const std::string& value) { localFile_ = value; }
    // The date of the last status change, as the user's locale writes a short date.
    const std::string& UpdateDate() const { return updateDate_; }
    void SetUpdateDate(const std::string& value) { updateDate_ = value; }
    TnvUpdateStatus Status() const { return status_; }
    // Sets the status and stamps UpdateDate with today's date.
    void SetStatus(TnvUpdateStatus value);
    // The update's commands, owned by the entry.
    TStringList& Script() { return script_; }
    const TStringList& Script() const { return script_; }
    // The application must be closed to apply the update.
    bool NeedTerminate() const { return needTerminate_; }
    void SetNeedTerminate(bool value) { needTerminate_ = value; }
    // Byte ranges of an interrupted download, owned by the entry.
    TnvResourceStateList& ResourceState() { return resourceState_; }
    const TnvResourceStateList& ResourceState() const { return resourceState_; }
    // Free texts of the publisher for the application; read from a file, never written.
    const std::string& Description() const { return description_; }
    void SetDescription(const std::string& value) { description_ = value; }
    const std::string& ContentType() const { return contentType_; }
    void SetContentType(const std::string& value) { contentType_ = value; }
    // The description is Markdown (its element says format="markdown"), not plain text.
    bool DescriptionIsMarkdown() const { return descriptionIsMarkdown_; }
    void SetDescriptionIsMarkdown(bool value) { descriptionIsMarkdown_ = value; }
    // The publisher requires the update: the user may neither decline nor skip it. Attribute
    // "critical", "yes" or "no"; written only when set.
    bool Critical() const { return critical_; }
    void SetCritical(bool value) { critical_ = value; }
    // The channel the update is published on ("beta", ...); empty for the stable one. Attribute
    // "channel", written only when set.
    const std::string& Channel() const { return channel_; }
    void SetChannel(const std::string& value) { channel_ = value; }
    // A phased rollout, as the publisher wrote it: the percentage of installs that take the
    // update ("rollout"), or the number of groups that take it one interval after another since
    // the list's publication ("rolloutgroups", "rolloutinterval"). Empty when not given; written
    // only when set. TnvRollout reads them.
    const std::string& Rollout() const { return rollout_; }
    void SetRollout(const std::string& value) { rollout_ = value; }
    const std::string& RolloutGroups() const { return rolloutGroups_; }
    void SetRolloutGroups(const std::string& value) { rolloutGroups_ = value; }
    const std::string& RolloutInterval() const { return rolloutInterval_; }
    void SetRolloutInterval(const std::string& value) { rolloutInterval_ = value; }
    // Further addresses of the same file, one per line, from the entry's "mirror" children
    // (children "mirror" with an attribute "url"), in file order; written only when there are some.
    TStringList& Mirrors() { return mirrors_; }
    const TStringList& Mirrors() const { return mirrors_; }
    // The SHA-256 of the update file as 64 lower-case hexadecimal digits; empty when the list
    // gives none. Upper-case digits are stored lower-case; any other text is ignored.
    const std::string& Sha256() const { return sha256_; }
    void SetSha256(const std::string& value);
    // How the update is installed: "archive" when its file is the application folder's new
    // content, unpacked and switched in whole; empty when its script installs it. Attribute
    // "install", written only when set.
    const std::string& Install() const { return install_; }
    void SetInstall(const std::string& value) { install_ = value; }
    bool IsArchive() const;
    // Why the update failed, when the record knows; attribute "reason", written only when set.
    const std::string& FailureReason() const { return failureReason_; }
    void SetFailureReason(const std::string& value) { failureReason_ = value; }
    // What lets a client that holds an earlier version fetch less than the whole file; read
    // from a list, never written. Only complete descriptions are kept: an address, a size above
    // 0 and a SHA-256 (and for a patch its version).
    std::vector<TnvDeltaPatchInfo>& DeltaPatches() { return deltaPatches_; }
    const std::vector<TnvDeltaPatchInfo>& DeltaPatches() const { return deltaPatches_; }
    TnvChunkIndexInfo& ChunkIndex() { return chunkIndex_; }
    const TnvChunkIndexInfo& ChunkIndex() const { return chunkIndex_; }

    // From another entry: every field, the script line by line and the resource state part by
    // part. Any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

private:
    friend class TnvUpdateInfoList;  // loading sets the status without stamping the date

    std::string url_;
    std::string version_;
    std::string size_;
    std::string localFile_;
    std::string updateDate_;
    TnvUpdateStatus status_ = usDownload;
    TStringList script_;
    bool needTerminate_ = false;
    TnvResourceStateList resourceState_;
    std::string description_;
    std::string contentType_;
    bool descriptionIsMarkdown_ = false;
    bool critical_ = false;
    std::string channel_;
    std::string rollout_;
    std::string rolloutGroups_;
    std::string rolloutInterval_;
    TStringList mirrors_;
    std::string sha256_;
    std::string install_;
    std::string failureReason_;
    std::vector<TnvDeltaPatchInfo> deltaPatches_;
    TnvChunkIndexInfo chunkIndex_;
};

// The entries of an update information file, in file order. The file's root is "updateinfo"
// with one "update" element per entry.
class NV_EXPORT TnvUpdateInfoList : public TCollectionOf<TnvUpdateInfoItem> {
public:
    // The list of `owner` when one is given.
    explicit TnvUpdateInfoList(TPersistent* owner = nullptr)
        : TCollectionOf<TnvUpdateInfoItem>(owner) {}

    // The Version of the last entry; empty for an empty list.
    std::string LastVersion() const;
    // The first entry with that status; -1 when none.
    int IndexOfStatus(TnvUpdateStatus status) const;
    bool HasStatus(TnvUpdateStatus status) const { return IndexOfStatus(status) >= 0; }
    // The last entry with that status; null when none.
    TnvUpdateInfoItem* FindLastByStatus(TnvUpdateStatus status) const;
    // The last entry whose URL equals url ignoring ASCII case; null when none.
    TnvUpdateInfoItem* FindByURL(const std::string& url) const;

    // The time of the signature of the last update list accepted from the publisher (seconds
    // since 1970, as the signature's trusted comment gives it); 0 when none is known. Kept in the
    // record, so that an older signed list cannot be sent again.
    std::int64_t SignatureTime() const { return signatureTime_; }
    void SetSignatureTime(std::int64_t value) { if (value >= 0) signatureTime_ = value; }
    // The version the user chose to skip: an update that is not newer is not offered (unless it
    // is critical). Empty when none; kept in the record as the root's "skippedversion".
    const std::string& SkippedVersion() const { return skippedVersion_; }
    void SetSkippedVersion(const std::string& value) { skippedVersion_ = value; }
    // The version of the update list accepted last, as its server tagged it (ETag and
    // Last-Modified), so that the next check asks for it only when it changed. Empty when unknown;
    // kept as the root's "listetag" and "listlastmodified".
    const std::string& ListETag() const { return listETag_; }
    const std::string& ListLastModified() const { return listLastModified_; }
    void SetListValidators(const std::string& eTag, const std::string& lastModified) {
        listETag_ = eTag;
        listLastModified_ = lastModified;
    }
    // When the publisher published the list, as its root's "published" gives it (UTC, ISO 8601:
    // "2027-01-04T12:00:00Z"); the start of a phased rollout. Empty when not given.
    const std::string& Published() const { return published_; }
    void SetPublished(const std::string& value) { published_ = value; }
    // The random identifier of this installation that places it in a phased rollout: 16
    // lower-case hexadecimal digits, made once and kept in the record as the root's "installid".
    // It never leaves the machine. Any other text is ignored.
    const std::string& InstallId() const { return installId_; }
    void SetInstallId(const std::string& value);
    // The time of the last check that read the update list (seconds since 1970); 0 when none.
    // Kept in the record as the root's "lastcheck", for scheduled checks.
    std::int64_t LastCheckTime() const { return lastCheckTime_; }
    void SetLastCheckTime(std::int64_t value) { if (value >= 0) lastCheckTime_ = value; }

    // Replaces the entries by the file's. A file that is missing, empty, not well-formed or
    // refused as unsafe (one with a document type declaration) gives an empty list; this is no
    // error for the loading. Returns whether the file was an update list (its root element is
    // "updateinfo"). An entry without a script gets an empty one.
    bool LoadFromFile(const std::string& path);
    // Writes the entries, indented, UTF-8, the scripts as CDATA. The file is replaced only when
    // the new one is completely written: a failure raises (EStreamError, EnvXmlError) and
    // leaves the previous file as it was.
    void SaveToFile(const std::string& path) const;

private:
    std::int64_t signatureTime_ = 0;
    std::string skippedVersion_;
    std::string listETag_;
    std::string listLastModified_;
    std::string published_;
    std::string installId_;
    std::int64_t lastCheckTime_ = 0;
};

}  // namespace nv
