// The delta download of an update file: from a patch against a kept earlier version, or from the
// chunks a kept older file shares with it and the ranges it lacks, fetched by the downloader.
// Whatever is fetched is used only when its own SHA-256 is the one the list gives, and the file
// it makes only when it has the update's SHA-256; every failure downloads the whole file, once.
#include <algorithm>
#include <vector>

#include "norvane/platform/FileUtils.h"
#include "norvane/platform/Format.h"
#include "norvane/webupdate/nvChunkAssembly.h"
#include "norvane/webupdate/nvChunkIndex.h"
#include "norvane/webupdate/nvDeltaPatch.h"
#include "norvane/webupdate/nvFileHash.h"
#include "norvane/webupdate/nvUpdateFolder.h"
#include "norvane/webupdate/nvWebUpdate.h"

namespace nv {

namespace {

// The most ranges fetched at once; beyond it the nearest ones are joined.
constexpr std::size_t kMaxRangeRequests = 64;

// The most a patch or a chunk index may make: what the update folder's disk holds.
std::int64_t ResultLimit(const std::string& folder) {
    const std::int64_t free = GetFreeSpace(folder);
    return free >= 0 ? free : std::int64_t{1} << 40;
}

}  // namespace

bool TnvWebUpdate::StartDeltaDownload(TnvUpdateInfoItem& item) {
    // With a key, only what the verified list says; a download resumed from its ranges goes on.
    const TnvUpdateInfoItem* source = verifier_.HasKey() ? VerifiedEntryOf(item) : &item;
    if (!source || item.Sha256().empty() || item.ResourceState().Count() > 0) return false;
    delta_ = TDeltaDownload();
    // A patch or an index is small: one request, whose answer is all of it, costs least.
    delta_.ThreadCount = loader_->ThreadCount();
    for (const TnvDeltaPatchInfo& patch : source->DeltaPatches()) {
        delta_.Base = KeptFileOfVersion(patch.From);
        if (delta_.Base.empty()) continue;
        delta_.Sha256 = patch.Sha256;
        delta_.Limit = patch.Size;
        stage_ = TStage::DownloadPatch;
        loader_->SetThreadCount(1);
        StartDownload(patch.URL, DeltaFileOf(item.LocalFile(), "patch"), nullptr);
        return true;
    }
    const TnvChunkIndexInfo& index = source->ChunkIndex();
    delta_.Base = index.URL.empty() ? std::string() : LatestKeptFile();
    if (delta_.Base.empty()) return false;
    delta_.Sha256 = index.Sha256;
    delta_.Limit = index.Size;
    stage_ = TStage::DownloadChunkIndex;
    loader_->SetThreadCount(1);
    StartDownload(index.URL, DeltaFileOf(item.LocalFile(), "chunks"), nullptr);
    return true;
}

bool TnvWebUpdate::DeltaDownloaded(bool success, std::string& partial) {
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    const std::string fetched = loader_->LocalFile();
    delta_.Fetched += loader_->ResourceState().BytesProceed();
    loader_->SetThreadCount(delta_.ThreadCount);
    if (!active_) {
        // Stopped: the next process begins the delta anew; it costs little.
        DiscardDeltaFiles();
        stage_ = TStage::DownloadUpdates;
        SaveActualInfo();
        EndProcess();
        return false;
    }
    const char* what = stage_ == TStage::DownloadPatch        ? "patch"
                       : stage_ == TStage::DownloadChunkIndex ? "chunk index"
                                                              : "ranges";
    if (!success || oversized_) {
        std::string problem = "could not be downloaded";
        if (oversized_)
            problem = "is larger than the update information says";
        else if (!delta_.Error.empty())
            problem += ": " + delta_.Error;
        FallBackToWholeFile(Format("the %s %s", what, problem.c_str()));
        return false;
    }
    const std::string result = PartialFileOf(item.LocalFile());
    const std::int64_t limit = ResultLimit(DownloadFolder());
    std::string error;
    bool kept = false;
    if (stage_ != TStage::DownloadChunks) {
        // What was fetched is used only as the list signed it.
        if (FileSha256(fetched) != delta_.Sha256) {
            FallBackToWholeFile(
                Format("the %s's SHA-256 is not the one of the update information", what));
            return false;
        }
        if (!PrepareDownloadFile(result, false, kept, error)) {
            FallBackToWholeFile(error);
            return false;
        }
    }
    if (stage_ == TStage::DownloadPatch &&
        !ApplyDeltaPatch(delta_.Base, fetched, result, limit, error)) {
        FallBackToWholeFile(error);
        return false;
    }
    if (stage_ == TStage::DownloadChunkIndex) {
        std::vector<TnvChunk> chunks;
        TnvChunkAssembly assembly;
        if (!ReadChunkIndex(fetched, limit, chunks, error) ||
            !AssembleFromChunks(chunks, delta_.Base, result, assembly, error)) {
            FallBackToWholeFile(error);
            return false;
        }
        DeleteFile(fetched);
        if (!assembly.Missing.empty()) {
            // The missing ranges are the parts of a download resumed in the assembled file, one
            // request and thread each.
            JoinRanges(assembly.Missing, kMaxRangeRequests);
            TnvResourceStateList ranges;
            delta_.Missing = 0;
            ranges.SetResourceSize(chunks.back().Offset + chunks.back().Length);
            for (const TnvByteRange& range : assembly.Missing) {
                TnvResourceStateItem* part = ranges.Add();
                part->SetResourcePos(range.Pos);
                part->SetBytesToProceed(range.Length);
                delta_.Missing += range.Length;
            }
            stage_ = TStage::DownloadChunks;
            StartDownload(item.URL(), item.LocalFile(), &ranges);
            return false;
        }
    }
    const TnvDeltaMethod method = stage_ == TStage::DownloadPatch ? dmPatch : dmChunks;
    // A server that sends no ranges, or a file of another size than the index's, sent the whole
    // file into the assembled one instead.
    const bool cameWhole = stage_ == TStage::DownloadChunks &&
                           loader_->ResourceState().BytesProceed() > delta_.Missing;
    DiscardDeltaFiles();
    if (FileSha256(result) != item.Sha256()) {
        FallBackToWholeFile(
            Format("the file made from %s is not the update's (its SHA-256 differs)",
                   ExtractFileName(delta_.Base).c_str()));
        return false;
    }
    stage_ = TStage::DownloadUpdates;
    partial = result;
    if (cameWhole)
        DoDeltaFallback(
            "the server did not send the missing byte ranges alone: the whole file came instead");
    else
        DoDeltaCompleted(method, delta_.Fetched, GetFileSize(result));
    return true;
}

void TnvWebUpdate::FallBackToWholeFile(const std::string& reason) {
    TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    DiscardDeltaFiles();
    stage_ = TStage::DownloadUpdates;
    DoDeltaFallback(reason);
    item.ResourceState().Clear();
    StartDownload(item.URL(), item.LocalFile(), nullptr);
}

std::string TnvWebUpdate::KeptFileOfVersion(const std::string& version) const {
    for (int i = actualInfo_.Count() - 1; i >= 0; --i) {
        const TnvUpdateInfoItem& entry = *actualInfo_.Items(i);
        if (i == currentUpdate_ || entry.Version() != version || entry.Sha256().empty()) continue;
        const std::string file = UpdateFilePath(entry);
        if (!file.empty() && FileExists(file) && FileSha256(file) == entry.Sha256()) return file;
    }
    return std::string();
}

std::string TnvWebUpdate::LatestKeptFile() const {
    for (int i = actualInfo_.Count() - 1; i >= 0; --i) {
        if (i == currentUpdate_) continue;
        const std::string file = UpdateFilePath(*actualInfo_.Items(i));
        if (!file.empty() && FileExists(file)) return file;
    }
    return std::string();
}

void TnvWebUpdate::DiscardDeltaFiles() {
    const TnvUpdateInfoItem& item = *actualInfo_.Items(currentUpdate_);
    for (const char* kind : {"patch", "chunks"})
        DeleteFile(PartialFileOf(DeltaFileOf(item.LocalFile(), kind)));
}

void TnvWebUpdate::DoDeltaCompleted(TnvDeltaMethod method, std::int64_t fetched,
                                    std::int64_t size) {
    if (OnDeltaCompleted) OnDeltaCompleted(*this, currentUpdate_, method, fetched, size);
}

void TnvWebUpdate::DoDeltaFallback(const std::string& reason) {
    if (OnDeltaFallback) OnDeltaFallback(*this, currentUpdate_, reason);
}

}  // namespace nv
