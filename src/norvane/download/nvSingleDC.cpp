#include "norvane/download/nvSingleDC.h"

namespace nv {

TnvSingleInternetControl::TnvSingleInternetControl(TComponent* owner, ItemFactory makeItem)
    : TnvCustomInternetControl(owner),
      items_(std::make_unique<TCollection>(std::move(makeItem), this)),
      item_(static_cast<TnvInternetItem*>(items_->Add())) {}

TnvSingleInternetControl::~TnvSingleInternetControl() {
    Destroying();
    // The item's threads report to this control: they end while it is whole.
    item_->Stop();
    item_->WaitForThreaders();
    items_.reset();
}

void TnvSingleInternetControl::HttpRequestRemoved(TComponent* request) {
    if (item_->httpRequest_ == request) item_->httpRequest_ = nullptr;
}

}  // namespace nv
