/*
 * Keeps an ordered list of items in which list and item point to each other. Joining and leaving
 * go through InsertItem and RemoveItem, which change both sides together, and an item's destructor
 * leaves the list by itself. Changes are reported through Update, held back while updateCount_ is
 * above zero.
 */
#include "norvane/platform/Collection.h"

#include <algorithm>

#include "norvane/platform/Exception.h"
#include "norvane/platform/Format.h"

namespace nv {

TCollectionItem::TCollectionItem(TCollection* collection) { SetCollection(collection); }

TCollectionItem::~TCollectionItem() {
    // The loops that delete items_.back() until the list is empty rely on this removal to end.
    if (collection_) collection_->RemoveItem(this);
}

// The old collection is left before the new one is joined, where the item goes to the end and gets
// a new id.
void TCollectionItem::SetCollection(TCollection* collection) {
    if (collection == collection_) return;
    if (collection_) collection_->RemoveItem(this);
    if (collection) collection->InsertItem(this);
}

int TCollectionItem::Index() const {
    if (!collection_) return -1;
    const auto& items = collection_->items_;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int index) {
    const int current = Index();
    if (current < 0 || index < 0 || index == current) return;
    auto& items = collection_->items_;
    // The index is the place after removal: in A B C D, moving A to 2 gives B C A D. Larger values
    // mean the last place.
    index = std::min(index, collection_->Count() - 1);
    items.erase(items.begin() + current);
    items.insert(items.begin() + index, this);
    Changed(true);
}

void TCollectionItem::Changed(bool allItems) {
    if (collection_ && collection_->updateCount_ == 0) collection_->Update(allItems ? nullptr : this);
}

TCollection::TCollection(ItemFactory factory, TPersistent* owner)
    : factory_(std::move(factory)), owner_(owner) {}

TCollection::~TCollection() {
    ++updateCount_;  // no change notifications while tearing down
    while (!items_.empty()) delete items_.back();
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", index));
    return items_[static_cast<std::size_t>(index)];
}

TCollectionItem* TCollection::Add() {
    std::unique_ptr<TCollectionItem> item = factory_(this);
    // Does nothing when the item already belongs to this collection.
    item->SetCollection(this);  // in case the factory made it elsewhere
    return item.release();      // the list owns its items and frees them
}

// Adds at the end and then moves, so a negative index, which SetIndex ignores, leaves the item
// last.
TCollectionItem* TCollection::Insert(int index) {
    TCollectionItem* item = Add();
    item->SetIndex(index);
    return item;
}

void TCollection::Delete(int index) { delete Items(index); }

void TCollection::Clear() {
    if (items_.empty()) return;
    BeginUpdate();
    while (!items_.empty()) delete items_.back();
    EndUpdate();
}

TCollectionItem* TCollection::FindItemID(int id) const {
    for (TCollectionItem* item : items_)
        if (item->id_ == id) return item;
    return nullptr;
}

void TCollection::EndUpdate() {
    // Only the outermost of nested calls reports, and a call without a BeginUpdate leaves the
    // count at zero.
    if (updateCount_ > 0 && --updateCount_ == 0) Changed();
}

void TCollection::Changed() {
    if (updateCount_ == 0) Update(nullptr);
}

void TCollection::Assign(const TPersistent* source) {
    const auto* other = dynamic_cast<const TCollection*>(source);
    if (!other) return TPersistent::Assign(source);
    if (other == this) return;
    BeginUpdate();
    try {
        Clear();
        // Items are made by this collection's own factory and take over only what their Assign
        // copies; their ids are new.
        for (TCollectionItem* item : other->items_) Add()->Assign(item);
    } catch (...) {
        // Lowers the count again, as otherwise later changes would stay unreported.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TCollection::InsertItem(TCollectionItem* item) {
    items_.push_back(item);
    item->collection_ = this;
    item->id_ = nextId_++;
    Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
    // Searched from the end: Clear and the destructor remove the last item each time, which
    // then costs one step, so emptying the list stays linear.
    const auto found = std::find(items_.rbegin(), items_.rend(), item);
    // A reverse iterator's base() lies one past its element, so stepping on first gives the
    // forward iterator of the item itself.
    if (found != items_.rend()) items_.erase(std::next(found).base());
    item->collection_ = nullptr;
    Changed();
}

}  // namespace nv
