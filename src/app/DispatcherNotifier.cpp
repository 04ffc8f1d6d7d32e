/*
 * Lets Qt's event loop drive the application's own call queue. Each of the queue's two wake
 * descriptors gets a read notifier, and both lead to the same ProcessMessages call.
 */
#include "app/DispatcherNotifier.h"

#include "norvane/platform/Application.h"

namespace nv {

TDispatcherNotifier::TDispatcherNotifier(TApplication& application)
    : application_(application),
      sent_(std::make_unique<QSocketNotifier>(application.Dispatcher().SentHandle(), QSocketNotifier::Read)),
      posted_(std::make_unique<QSocketNotifier>(application.Dispatcher().PostedHandle(), QSocketNotifier::Read)) {
    // ProcessMessages resets the descriptors as it empties the queues.
    QObject::connect(sent_.get(), &QSocketNotifier::activated, [this] { application_.ProcessMessages(); });
    // The lambdas hold this object's address, so it must stay where it was constructed; the
    // application must outlive it as well.
    QObject::connect(posted_.get(), &QSocketNotifier::activated, [this] { application_.ProcessMessages(); });
}

}  // namespace nv
