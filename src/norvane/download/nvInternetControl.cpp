#include "norvane/download/nvInternetControl.h"

#include <algorithm>

namespace nv {

TnvCustomInternetControl::TnvCustomInternetControl(TComponent* owner) : TComponent(owner) {}

TnvCustomInternetControl::~TnvCustomInternetControl() = default;

void TnvCustomInternetControl::SetConnection(TnvInternetConnection* value) {
    if (value == connection_) return;
    if (connection_) RemoveFreeNotification(connection_);
    connection_ = value;
    if (connection_) FreeNotification(connection_);
}

void TnvCustomInternetControl::BeginBusy() {
    if (++busyCount_ == 1) DoIsBusyChanged();
}

void TnvCustomInternetControl::EndBusy() {
    const bool wasOne = busyCount_ == 1;
    busyCount_ = std::max(0, busyCount_ - 1);
    if (wasOne) DoIsBusyChanged();
}

void TnvCustomInternetControl::DoIsBusyChanged() {
    if (OnIsBusyChanged) OnIsBusyChanged(*this);
}

void TnvCustomInternetControl::Loaded() {
    TComponent::Loaded();
    DoChanged(nullptr);
}

void TnvCustomInternetControl::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation != TOperation::opRemove) return;
    if (component == connection_) connection_ = nullptr;
    if (!IsDestroying()) HttpRequestRemoved(component);
}

}  // namespace nv
