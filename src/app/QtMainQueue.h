#pragma once

#include <QObject>
#include <QPointer>

#include "core/platform/MainQueue.h"

namespace vintrel {

// The main queue on the Qt event loop: posted work and timer ticks run on the thread that owns
// the application object. Create it on the main thread after the QApplication exists.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;

    // Queues fn behind the events already posted; callable from any thread while the queue
    // exists. Work still queued when the queue is destroyed is dropped.
    void post(std::function<void()> fn) override;

    // A QTimer on the main thread; the handle may be cancelled or destroyed inside its own tick.
    std::unique_ptr<RepeatingTimer> scheduleRepeating(std::chrono::milliseconds interval,
                                                      std::function<void()> fn) override;

private:
    // Lives on the main thread; queued invocations on it run there.
    QObject* context_;
};

}  // namespace vintrel
