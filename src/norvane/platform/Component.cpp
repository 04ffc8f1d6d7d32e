/*
 * Ties components to their owner and to the components watching them, and takes a destroyed one
 * out of those lists. The constructor enters it in its owner's list; the destructor tells the
 * watchers, deletes the owned components, then leaves the owner. Watching is recorded on both
 * sides, so whichever goes first finds the other.
 */
#include "norvane/platform/Component.h"

#include <algorithm>

namespace nv {

namespace {
void Erase(std::vector<TComponent*>& list, TComponent* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}
}  // namespace

TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    // Tell every listener first, while they can still drop their references to us.
    while (!freeNotifies_.empty()) {
        // The pair is unlinked on both sides before the call, because Notification may itself
        // change freeNotifies_; the loop reads back() afresh each time.
        TComponent* listener = freeNotifies_.back();
        freeNotifies_.pop_back();
        Erase(listener->freeNotifies_, this);
        listener->Notification(this, TOperation::opRemove);
    }
    while (!components_.empty()) delete components_.back();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::EndLoading() {
    if (!loading_) return;
    loading_ = false;
    Loaded();
}

void TComponent::FreeNotification(TComponent* other) {
    if (other == nullptr || other == this) return;
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end()) {
        freeNotifies_.push_back(other);
        other->freeNotifies_.push_back(this);
    }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
    if (other == nullptr) return;
    Erase(freeNotifies_, other);
    Erase(other->freeNotifies_, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove) {
        Erase(components_, component);
        Erase(freeNotifies_, component);
    }
}

void TComponent::InsertComponent(TComponent* component) {
    components_.push_back(component);
    component->owner_ = this;
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    Notification(component, TOperation::opRemove);
    // An override of Notification may not call the base one, so the entry is erased here too; the
    // owner's deleting loop ends only once it is gone.
    Erase(components_, component);
    component->owner_ = nullptr;
}

}  // namespace nv
