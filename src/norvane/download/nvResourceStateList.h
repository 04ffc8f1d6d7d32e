#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "norvane/platform/Collection.h"
#include "norvane/transfer/nvDCUtils.h"
#include "norvane/platform/nvExport.h"

namespace nv {

class TnvResourceStateList;

// One contiguous byte range of a resource (a part), filled by one worker thread.
class NV_EXPORT TnvResourceStateItem : public TCollectionItem {
public:
    // Joins `collection`, which owns it.
    explicit TnvResourceStateItem(TCollection* collection);

    // Offset of the part's first byte in the resource.
    std::int64_t ResourcePos() const { return resourcePos_; }
    void SetResourcePos(std::int64_t value);
    // Length of the part; 0 means unknown: the part runs to the end of the resource.
    std::int64_t BytesToProceed() const { return bytesToProceed_; }
    void SetBytesToProceed(std::int64_t value);
    // Bytes of this part already stored, counted from ResourcePos.
    std::int64_t BytesProceed() const { return bytesProceed_; }
    void SetBytesProceed(std::int64_t value);
    // What the worker serving this part reported last; psUnknown since the last reset.
    TnvProcessStatus Status() const { return status_; }
    void SetStatus(TnvProcessStatus value) { status_ = value; }

    // The list holding this part; null once the part was taken out of it.
    TnvResourceStateList* List() const;

    // From another part: all four fields. Any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

private:
    friend class TnvResourceStateList;  // UpdateProceed stores progress unchecked

    std::int64_t resourcePos_ = 0;
    std::int64_t bytesToProceed_ = 0;
    std::int64_t bytesProceed_ = 0;
    TnvProcessStatus status_ = psUnknown;
};

// The parts of one resource with their progress: the status of the whole transfer, the bytes
// transferred and the speed come from it, and it is the record a later run resumes from. Used
// on the main thread only.
class NV_EXPORT TnvResourceStateList : public TCollectionOf<TnvResourceStateItem> {
public:
    TnvResourceStateList() = default;

    // Size of the whole resource; 0 when unknown. Negative values are ignored.
    std::int64_t ResourceSize() const { return resourceSize_; }
    void SetResourceSize(std::int64_t value);

    // The validators (HTTP ETag and Last-Modified) of the version of the resource the parts hold;
    // empty when unknown. A resumed download whose resource no longer shows them starts afresh.
    const std::string& ETag() const { return eTag_; }
    const std::string& LastModified() const { return lastModified_; }
    void SetValidators(const std::string& eTag, const std::string& lastModified) {
        eTag_ = eTag;
        lastModified_ = lastModified;
    }

    // Sum of the parts' BytesProceed.
    std::int64_t BytesProceed() const;
    // The status of the whole transfer: a running part outweighs a stop, a stop outweighs a
    // failure, a failure outweighs partial errors. When the parts say psUnknown or psSuccess, a
    // status set on the list itself (SetItemStatus without a part) is reported instead.
    TnvProcessStatus Status() const;
    // Bytes per second since the last ResetStatus, and the seconds that measurement covers; both
    // as of the last UpdateSpeed.
    double Speed() const { return speed_; }
    double ElapsedTime() const { return elapsedTime_; }

    // Clears the statuses, then, on an empty list only, records the size and creates the parts:
    // partCount ranges of size / partCount bytes, the last one taking the remainder. A list that
    // already holds parts keeps them and its ResourceSize: that is how a saved record is resumed.
    // Every part gets at least one byte (partCount is lowered to size), and a resource of unknown
    // size (0) gets a single part of unknown length.
    void SplitResource(std::int64_t size, std::int64_t partCount);
    // Every status to psUnknown and a new speed measurement from the current total on. Raises no
    // OnChanged.
    void ResetStatus();
    // Stores the part's BytesProceed (as given, when a part is given), updates the speed and
    // raises OnChanged.
    void UpdateProceed(TnvResourceStateItem* item, std::int64_t bytesProceed);
    // Stores the status on the part, or on the list itself when item is null; raises OnChanged.
    void SetItemStatus(TnvResourceStateItem* item, TnvProcessStatus status);
    void UpdateSpeed();

    // From another state list: its ResourceSize and a copy of every part with its status; the
    // speed measurement starts anew. Any other source is refused (EConvertError).
    void Assign(const TPersistent* source) override;

    // Raised after UpdateProceed, SetItemStatus and every change of the parts themselves (added,
    // deleted, cleared). Runs on the main thread, like everything else of the list.
    std::function<void(TnvResourceStateList& sender)> OnChanged;

protected:
    virtual void DoChanged();
    void Update(TCollectionItem* item) override;

private:
    std::int64_t resourceSize_ = 0;
    std::string eTag_;
    std::string lastModified_;
    TnvProcessStatus ownStatus_ = psUnknown;
    std::int64_t startCounter_ = 0;
    double speed_ = 0;
    double elapsedTime_ = 0;
    std::int64_t initialBytes_ = 0;
};

}  // namespace nv
