#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace nv {

class TApplication;

// Services the main thread's queue from the Qt event loop: whenever a worker thread sends or
// posts a call (the queue's wake descriptors become readable), the queued calls run on the main
// thread. Also inside the nested loops of modal dialogs and message boxes.
class TDispatcherNotifier {
public:
    explicit TDispatcherNotifier(TApplication& application);

private:
    TApplication& application_;
    std::unique_ptr<QSocketNotifier> sent_;
    std::unique_ptr<QSocketNotifier> posted_;
};

}  // namespace nv
