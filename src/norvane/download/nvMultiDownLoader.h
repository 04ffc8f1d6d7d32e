#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "norvane/download/nvDownLoadIndex.h"
#include "norvane/download/nvMirrorList.h"
#include "norvane/download/nvMultiDC.h"
#include "norvane/platform/Collection.h"
#include "norvane/platform/CriticalSection.h"
#include "norvane/platform/StringList.h"
#include "norvane/platform/nvExport.h"

namespace nv {

// An item that downloads a resource into a local file (or the caller's stream) in two phases:
// one thread fetches the resource information; then the item splits the resource into parts,
// prepares the file (fresh, or reopened to resume) and starts one download thread per part, all
// writing at their own offsets. After the last thread it makes a preview, decodes gzip content
// and stamps the file with the resource's date.
class NV_EXPORT TnvDownLoadItem : public TnvInternetItem {
public:
    // Joins `collection`, which owns it; none for an item of its own.
    explicit TnvDownLoadItem(TCollection* collection);
    ~TnvDownLoadItem() override;

    // Whether the server may send gzip content, which the item decodes.
    bool AllowCompression() const { return allowCompression_; }
    void SetAllowCompression(bool value) { allowCompression_ = value; }
    // The first PreviewCharCount characters of the data as text lines, made once the download completed.
    const TStringList& PreviewText() const { return previewText_; }
    // The partial file the data goes to until it is complete.
    const std::string& TempFileName() const { return tempFileName_; }
    // Link depth of a grabbed item: 0 for the start page.
    int GrabLevel() const { return grabLevel_; }
    void SetGrabLevel(int value) { grabLevel_ = value; }
    // Further http or https addresses of the same bytes: the parts of a download go to the URL
    // and the mirrors at once (the information always comes from the URL). A mirror's answers
    // are not compared with the URL's validators (each server has its own) and it gets neither
    // the item's credentials nor its retries: a mirror that fails is dropped for the rest of the
    // download and its part goes on from the URL. Whether the bytes are right only a hash of the
    // whole file can tell: the caller checks it.
    TnvMirrorList& Mirrors() { return mirrors_; }
    // For a download of scattered parts (a resumed one whose missing ranges are the parts): the
    // information is asked for with HEAD, and each of at most ThreadCount threads asks for its
    // share of the parts in one request where the server answers with several ranges at once
    // (one by one where it does not). Mirrors are not used then.
    bool MultiRangeRequests() const { return multiRangeRequests_; }
    void SetMultiRangeRequests(bool value) { multiRangeRequests_ = value; }

    void SetURL(const std::string& value) override;
    void Assign(const TPersistent* source) override;

    // The file name a Content-Disposition value offers, reduced to a plain name inside the
    // download folder that the file system holds (a long one shortened as grabbed names are):
    // empty when it names nothing usable ("", dots only, or only a folder).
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
    void ThreaderTerminated(TnvCustomThreader& thread) override;
    void RestartPart(TnvResourceStateItem* part, TnvCustomThreader& finished) override;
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
    // Splits the resource and starts a thread for every part; a part from the first byte goes
    // to carrier (an information thread whose answer holds the resource) when one is given.
    void StartDownload(const TnvUrlParser& urlParser, TnvCustomThreader* carrier = nullptr);
    // The download that follows the information, begun by the information thread itself, which
    // then reads its answer's body as the first part: whether it got that part.
    bool StartDownloadWith(TnvCustomThreader& carrier);
    // Whether the saved parts come from another version of the resource than `info` describes.
    bool PartsAreStale(const TnvResourceInfo& info);
    // Starts the run's data again from the first byte after a thread found the server's answer
    // unfit (ERROR_HTTP_RANGE_IGNORED: in one part; ERROR_HTTP_ENCODING_REFUSED: in one part
    // that asks for the whole resource; ERROR_HTTP_RESOURCE_CHANGED: after asking for the
    // information again).
    void RestartDownload(int reason, const TnvUrlParser& urlParser);
    // Starts threads for the parts that wait, while fewer than ThreadCount run; `ending` is a
    // thread that has ended and is about to be forgotten.
    void StartWaitingParts(TnvCustomThreader& ending);
    // MultiRangeRequests: the parts shared among at most ThreadCount threads, in runs of about
    // the same number of bytes.
    void StartRangeThreads(const TnvUrlParser& urlParser);
    // Starts a thread for part from a mirror's address.
    void StartMirrorPart(TnvResourceStateItem* part, const std::string& address);
    // Starts a thread for part from the URL, as parsed by the information thread.
    void StartFirstAddressPart(TnvResourceStateItem* part, const TnvUrlParser& urlParser);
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
    bool wholeAnswerOnly_ = false;  // the run asks for the whole resource, never for a range
    int grabLevel_ = 0;
    TnvMirrorList mirrors_;
    bool multiRangeRequests_ = false;
    std::map<const TnvCustomThreader*, std::string> mirrorThreads_;  // running threads that read from a mirror
    TnvUrlParser firstAddress_;  // the URL as the information thread parsed it
};

class TnvMultiDownLoader;

// The items of a TnvMultiDownLoader. A new item's LocalFile starts as the downloader's folder.
class NV_EXPORT TnvDownLoadList : public TCollectionOf<TnvDownLoadItem> {
public:
    // The items of `owner`, which owns the list.
    explicit TnvDownLoadList(TnvMultiDownLoader* owner);

protected:
    // Tells the owner that its items changed.
    void Update(TCollectionItem* item) override;

private:
    TnvMultiDownLoader* owner_;
};

// A URL found in a page: as written there, and the 1-based position of that text in the page
// (its lines joined by CR LF).
class NV_EXPORT TnvUrlItem : public TCollectionItem {
public:
    // Joins `collection`, which owns it.
    explicit TnvUrlItem(TCollection* collection) : TCollectionItem(collection) {}
    // The URL as the page writes it.
    std::string URL;
    // Where that text starts in the page.
    int Position = 0;
    void Assign(const TPersistent* source) override;
};

// The URLs found in a page.
using TnvUrlList = TCollectionOf<TnvUrlItem>;

// What a grab run takes besides the pages: everything, images, data files, audio and video;
// whether it rewrites the pages' links to the local copies, follows frames to other hosts and
// replaces files that exist.
enum TnvGrabOption {
    gaGrabAll,
    gaGrabImages,
    gaGrabData,
    gaGrabAudioVideo,
    gaMakeBrowsable,
    gaGrabFrames,
    gaReplaceExisting,
    // A file an earlier run left at an item's path keeps its name and is asked for only when the
    // server's copy is newer than the file's time (If-Modified-Since); an unchanged file stays as
    // it is, and an unchanged page is searched for links all the same (a page of a browsable
    // copy, whose links lead to the local files, is fetched whole). A new copy goes to
    // NAME.nvpart, the item's LocalFile, and replaces NAME once complete (CopyFileOf): a failed
    // download leaves NAME as it was.
    gaUpdateExisting
};

// A set of TnvGrabOption (bit n for the option of value n).
class NV_EXPORT TnvGrabOptions {
public:
    // The empty set, or the options listed.
    constexpr TnvGrabOptions() = default;
    constexpr TnvGrabOptions(std::initializer_list<TnvGrabOption> options) {
        for (auto option : options) Include(option);
    }
    // Membership of one option; Include and Exclude add and remove one.
    constexpr bool Contains(TnvGrabOption option) const { return (bits_ & Bit(option)) != 0; }
    constexpr void Include(TnvGrabOption option) { bits_ |= Bit(option); }
    constexpr void Exclude(TnvGrabOption option) { bits_ &= static_cast<unsigned>(~Bit(option)); }
    // Sets with the same options are equal.
    friend constexpr bool operator==(TnvGrabOptions, TnvGrabOptions) = default;

private:
    static constexpr unsigned Bit(TnvGrabOption option) { return 1u << option; }
    unsigned bits_ = 0;
};

// What OnFileExists decides for a local file that exists: replace it, store under another name,
// skip the item or stop every item.
enum TnvFileExistsAction { faReplace, faRename, faSkip, faStop };

// Downloads many resources into one folder, at most MaxStartedItems at once, and grabs web
// sites: while a grab run is active, each downloaded page is searched for frame, link and image
// URLs; each new URL of the same site becomes an item one level deeper, filtered by content type,
// and the pages can be rewritten to point at the local copies. Everything runs on the main thread;
// the events below are raised there while the run goes on.
class NV_EXPORT TnvMultiDownLoader : public TnvMultiInternetControl {
public:
    // Owned by `owner` when one is given.
    explicit TnvMultiDownLoader(TComponent* owner = nullptr);
    ~TnvMultiDownLoader() override;

    // The items, one per resource; SetDownLoadList replaces them with copies of another list's.
    TnvDownLoadList& DownLoadList() { return downLoadList_; }
    const TnvDownLoadList& DownLoadList() const { return downLoadList_; }
    void SetDownLoadList(const TnvDownLoadList& value);
    // Whether a completed file gets the resource's date as its modification time.
    bool CorrectResourceTime() const { return correctResourceTime_; }
    void SetCorrectResourceTime(bool value) { correctResourceTime_ = value; }
    // How many characters of each file PreviewText keeps; values below 0 are ignored.
    int PreviewCharCount() const { return previewCharCount_; }
    void SetPreviewCharCount(int value) { if (value >= 0) previewCharCount_ = value; }
    // The folder the items download into.
    const std::string& LocalFolder() const { return localFolder_; }
    void SetLocalFolder(const std::string& value);
    // What grab runs take (TnvGrabOption).
    TnvGrabOptions GrabOptions() const { return grabOptions_; }
    void SetGrabOptions(TnvGrabOptions value) { grabOptions_ = value; }
    // The name a grabbed URL of a folder is saved as; one that is empty or holds a path
    // separator is ignored.
    const std::string& IndexFileName() const { return indexFileName_; }
    void SetIndexFileName(const std::string& value) {
        if (!value.empty() && value.find_first_of("/\\") == std::string::npos)
            indexFileName_ = value;
    }

    // Whether a grab run is active, where it started and how deep it goes (0: no limit).
    bool IsGrabbing() const { return isGrabbing_; }
    const std::string& GrabStartUrl() const { return grabStartUrl_; }
    int MaxGrabLevel() const { return maxGrabLevel_; }
    // Lower-case hosts of frame sources, which count as the same site with gaGrabFrames.
    const TStringList& FrameHosts() const { return frameHosts_; }

    // Starts a grab run at `url`: pages of its host are followed down to `maxGrabLevel` levels
    // (0: no limit), the start page being level 0. Returns the start page's item, or none when
    // it was refused (OnProcessNextUrl, or a URL that names no host). The run ends when the
    // control becomes idle or is stopped.
    TnvDownLoadItem* Grab(const std::string& url, int maxGrabLevel);
    // Sets every item's LocalFile to LocalFolder plus the file name of its LocalFile.
    void UpdateLocalFiles();
    // The local file a grabbed URL is stored in: its path mirrored below LocalFolder, each segment
    // decoded into a name that cannot leave the folder (IndexFileName for a folder); without
    // gaReplaceExisting a name that no file and no item has yet (with gaUpdateExisting, no item).
    std::string GetGrabLocalFile(const std::string& url);
    // The file that holds an item's copy once it is done: its LocalFile, or for an update of an
    // earlier copy (gaUpdateExisting: LocalFile is NAME.nvpart) NAME.
    std::string CopyFileOf(const TnvInternetItem& item) const;

    // Raised on the main thread.
    std::function<void(TnvMultiDownLoader& sender, TnvDownLoadItem& item, const TStringList& text)> OnDataTextProceed;
    // Whether a finished item's page is searched for URLs; with Handled set, CanProcess is the answer.
    std::function<void(TnvMultiDownLoader& sender, TnvDownLoadItem& item, bool& canProcess, bool& handled)>
        OnCanProcessGrabbedUrl;
    // Supplies the URLs of a page instead of the built-in extraction when it sets Handled.
    std::function<void(TnvMultiDownLoader& sender, TnvDownLoadItem& item, const TStringList& html, TnvUrlList& urls,
                       bool& handled)>
        OnExtractUrls;
    // Whether a found URL (already an item, not started) is downloaded: CanProcess is the answer.
    std::function<void(TnvMultiDownLoader& sender, TnvDownLoadItem& item, bool& canProcess, bool& handled)>
        OnProcessNextUrl;
    // The local file of an item about to be downloaded exists: replace it, store under
    // NewName (faRename), skip the item or stop all items.
    std::function<void(TnvMultiDownLoader& sender, const std::string& fileName, std::string& newName,
                       TnvFileExistsAction& action)>
        OnFileExists;

    bool CanProcessItem(TnvInternetItem& item) override;
    void ItemProcessCompleted(TnvInternetItem& item) override;
    void DoIsBusyChanged() override;

    // Event raisers: each calls its event when one is assigned.
    virtual void DoProcessNextUrl(TnvDownLoadItem& item, bool& canProcess, bool& handled) {
        if (OnProcessNextUrl) OnProcessNextUrl(*this, item, canProcess, handled);
    }
    virtual void DoExtractUrls(TnvDownLoadItem& item, const TStringList& html, TnvUrlList& urls, bool& handled) {
        if (OnExtractUrls) OnExtractUrls(*this, item, html, urls, handled);
    }
    virtual void DoCanProcessGrabbedUrl(TnvDownLoadItem& item, bool& canProcess, bool& handled) {
        if (OnCanProcessGrabbedUrl) OnCanProcessGrabbedUrl(*this, item, canProcess, handled);
    }
    virtual void DoDataTextProceed(TnvDownLoadItem& item, const TStringList& text) {
        if (OnDataTextProceed) OnDataTextProceed(*this, item, text);
    }

protected:
    void StopItems(TnvInternetItem* item) override;
    void DoChanged(TnvInternetItem* item) override;
    TnvInternetItem* GetItem(int index) const override { return downLoadList_.Items(index); }
    int GetItemCount() const override { return downLoadList_.Count(); }

private:
    void DoFileExists(const std::string& fileName, std::string& newName, TnvFileExistsAction& action);
    bool CanParseItem(TnvDownLoadItem& item);
    void GrabPage(TnvDownLoadItem& item);
    // The page's URLs as written, and the address they are relative to: the page's own, or that
    // of its <base href>.
    void ExtractUrls(TnvDownLoadItem& item, const TStringList& html, TnvUrlList& urls,
                     std::string& base);
    // Makes a found URL (relative to `base`, else to the parent's URL) an item and starts it when
    // it passes the grab rules; returns its local file (or the local file of the item that
    // already has this URL), empty when there is none.
    std::string ProcessGrabbedUrl(const std::string& urlText, TnvDownLoadItem* parent,
                                  TnvDownLoadItem** started = nullptr,
                                  const std::string& base = std::string());
    // With gaMakeBrowsable, once the run has ended: each link of the saved pages leads to the
    // local copy of what it names when that was saved, else to its absolute URL.
    void RewritePages();
    bool IsSameSite(const std::string& absoluteUrl) const;
    TnvDownLoadItem* FindItem(const std::string& url) const;
    bool LocalFileTaken(const std::string& path) const;
    // Whether the item's file of an earlier run is what the server has: it answered 304 to the
    // If-Modified-Since of AskIfModified.
    bool IsUnchanged(const TnvInternetItem& item) const;
    // Whether the item has its local copy: downloaded now, or unchanged.
    bool HasLocalCopy(TnvInternetItem& item) const;
    // Asks for the item only when the server's copy is newer than `file`, its copy of an earlier
    // run.
    void AskIfModified(TnvDownLoadItem& item, const std::string& file);
    // A completed update's data takes the place of the earlier copy, or is dropped.
    void FinishUpdate(TnvDownLoadItem& item);
    // The list or an item changed: the index is built anew when next asked, unless the change
    // is one the grab makes and tells the index of itself.
    void ItemsChanged() { if (ownChanges_ == 0) index_.Invalidate(); }
    friend class TnvDownLoadList;

    TnvDownLoadList downLoadList_;
    mutable TnvDownLoadIndex index_{downLoadList_};
    int ownChanges_ = 0;
    bool correctResourceTime_ = true;
    int previewCharCount_ = 256;
    std::string localFolder_;
    bool isGrabbing_ = false;
    std::string grabStartUrl_;
    std::string grabHost_;  // the lower-case host of GrabStartUrl
    int maxGrabLevel_ = 0;
    TnvGrabOptions grabOptions_{gaGrabImages};
    std::string indexFileName_ = "index.htm";
    TStringList frameHosts_;
    // A link of a saved page, where the page holds it.
    struct TPageLink {
        std::size_t at = 0;
        std::string written;    // as the page has it
        std::string url;        // absolute, without its fragment
        std::string fragment;   // "#..." or empty
        std::string localFile;  // the file the grab gave it when it was found
    };
    struct TPendingPage {
        std::string url, file;
        std::vector<TPageLink> links;
    };
    std::vector<TPendingPage> pendingPages_;
    // The If-Modified-Since requests of the items, which refer to them.
    std::vector<std::unique_ptr<TnvHttpRequest>> conditionalRequests_;
    // The files of an earlier run that items of this run update.
    std::set<std::string> updatedFiles_;
};

}  // namespace nv
