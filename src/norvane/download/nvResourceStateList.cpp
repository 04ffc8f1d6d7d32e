#include "norvane/download/nvResourceStateList.h"

#include <algorithm>

#include "norvane/platform/Clock.h"

namespace nv {

namespace {

// The counter's ticks per second, asked once for the whole process.
std::int64_t CounterFrequency() {
    static const std::int64_t frequency = QueryPerformanceFrequency();
    return frequency;
}

}  // namespace

// The part joins its collection only once its fields exist, so that the list's change
// notification never sees a half-made part.
TnvResourceStateItem::TnvResourceStateItem(TCollection* collection) : TCollectionItem(nullptr) {
    SetCollection(collection);
}

void TnvResourceStateItem::SetResourcePos(std::int64_t value) {
    if (value >= 0) resourcePos_ = value;
}

void TnvResourceStateItem::SetBytesToProceed(std::int64_t value) {
    if (value >= 0) bytesToProceed_ = value;
}

void TnvResourceStateItem::SetBytesProceed(std::int64_t value) {
    if (value >= 0) bytesProceed_ = value;
}

TnvResourceStateList* TnvResourceStateItem::List() const {
    return static_cast<TnvResourceStateList*>(Collection());
}

void TnvResourceStateItem::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TnvResourceStateItem*>(source);
    if (!other) return TPersistent::Assign(source);
    resourcePos_ = other->resourcePos_;
    bytesToProceed_ = other->bytesToProceed_;
    bytesProceed_ = other->bytesProceed_;
    status_ = other->status_;
}

void TnvResourceStateList::SetResourceSize(std::int64_t value) {
    if (value >= 0) resourceSize_ = value;
}

std::int64_t TnvResourceStateList::BytesProceed() const {
    std::int64_t total = 0;
    for (int i = 0; i < Count(); ++i) total += Items(i)->BytesProceed();
    return total;
}

TnvProcessStatus TnvResourceStateList::Status() const {
    // Strongest first: the first of these that any part holds wins.
    static const TnvProcessStatus precedence[] = {psProcess, psTerminated, psFailed, psErrors,
                                                  psSuccess};
    TnvProcessStatus result = psUnknown;
    for (TnvProcessStatus candidate : precedence) {
        bool found = false;
        for (int i = 0; i < Count() && !found; ++i) found = Items(i)->Status() == candidate;
        if (found) {
            result = candidate;
            break;
        }
    }
    if ((result == psUnknown || result == psSuccess) && ownStatus_ != psUnknown)
        result = ownStatus_;
    return result;
}

void TnvResourceStateList::SplitResource(std::int64_t size, std::int64_t partCount) {
    ResetStatus();
    if (Count() > 0) return;
    resourceSize_ = std::max<std::int64_t>(size, 0);
    // Each part must own at least one byte: a zero length would mean "to the end" and make the
    // parts overlap. A resource of unknown size is read by one part to its end.
    const std::int64_t count =
        size > 0 ? std::min(partCount, size) : std::min<std::int64_t>(partCount, 1);
    if (count < 1) return;
    const std::int64_t partSize = size > 0 ? size / count : 0;
    for (std::int64_t i = 0; i < count; ++i) {
        TnvResourceStateItem* part = Add();
        const std::int64_t pos = i * partSize;
        part->SetResourcePos(pos);
        part->SetBytesToProceed(size <= 0 ? 0 : i < count - 1 ? partSize : size - pos);
    }
}

void TnvResourceStateList::ResetStatus() {
    for (int i = 0; i < Count(); ++i) Items(i)->SetStatus(psUnknown);
    ownStatus_ = psUnknown;
    speed_ = 0;
    elapsedTime_ = 0;
    initialBytes_ = BytesProceed();
    startCounter_ = QueryPerformanceCounter();
}

void TnvResourceStateList::UpdateProceed(TnvResourceStateItem* item, std::int64_t bytesProceed) {
    if (item) item->bytesProceed_ = bytesProceed;
    UpdateSpeed();
    DoChanged();
}

void TnvResourceStateList::SetItemStatus(TnvResourceStateItem* item, TnvProcessStatus status) {
    if (item)
        item->SetStatus(status);
    else
        ownStatus_ = status;
    DoChanged();
}

void TnvResourceStateList::UpdateSpeed() {
    speed_ = 0;
    elapsedTime_ = 0;
    const std::int64_t now = QueryPerformanceCounter();
    const std::int64_t frequency = CounterFrequency();
    if (frequency <= 0 || now == startCounter_) return;
    elapsedTime_ = static_cast<double>(now - startCounter_) / static_cast<double>(frequency);
    speed_ = static_cast<double>(BytesProceed() - initialBytes_) / elapsedTime_;
}

void TnvResourceStateList::Assign(const TPersistent* source) {
    // Read before resetting: the source may be this list.
    const auto* other = dynamic_cast<const TnvResourceStateList*>(source);
    const std::int64_t size = other ? other->resourceSize_ : 0;
    std::string eTag = other ? other->eTag_ : std::string();
    std::string lastModified = other ? other->lastModified_ : std::string();
    ResetStatus();
    resourceSize_ = size;
    eTag_ = std::move(eTag);
    lastModified_ = std::move(lastModified);
    TCollection::Assign(source);
}

void TnvResourceStateList::DoChanged() {
    if (OnChanged) OnChanged(*this);
}

void TnvResourceStateList::Update(TCollectionItem* item) {
    TCollectionOf<TnvResourceStateItem>::Update(item);
    if (Count() == 0) ResetStatus();
    DoChanged();
}

}  // namespace nv
