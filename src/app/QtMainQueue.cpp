#include "app/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

namespace vintrel {

namespace {

// A repeating QTimer. The tick body is copied out before it runs, so cancelling (which drops the
// stored body) or destroying the handle inside the tick leaves the running body intact.
class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer(QObject* context, std::chrono::milliseconds interval, std::function<void()> fn)
        : body_(std::make_shared<std::function<void()>>(std::move(fn))) {
        timer_ = new QTimer(context);
        timer_->setInterval(interval);
        timer_->setTimerType(Qt::CoarseTimer);
        std::weak_ptr<std::function<void()>> weakBody = body_;
        QObject::connect(timer_, &QTimer::timeout, timer_, [weakBody] {
            if (auto body = weakBody.lock()) {
                auto keep = body;  // the handle may go away while the body runs
                (*keep)();
            }
        });
        timer_->start();
    }

    ~QtRepeatingTimer() override { cancel(); }

    void cancel() override {
        body_.reset();
        if (timer_) {
            timer_->stop();
            // deleteLater: cancel may be called from inside this timer's own timeout signal.
            timer_->deleteLater();
            timer_ = nullptr;
        }
    }

private:
    std::shared_ptr<std::function<void()>> body_;
    QPointer<QTimer> timer_;
};

}  // namespace

QtMainQueue::QtMainQueue() : context_(new QObject) {
    if (auto* app = QCoreApplication::instance()) {
        context_->moveToThread(app->thread());
    }
}

QtMainQueue::~QtMainQueue() {
    // Queued calls whose context is gone are discarded by Qt.
    delete context_;
}

void QtMainQueue::post(std::function<void()> fn) {
    QMetaObject::invokeMethod(context_, std::move(fn), Qt::QueuedConnection);
}

std::unique_ptr<RepeatingTimer> QtMainQueue::scheduleRepeating(std::chrono::milliseconds interval,
                                                               std::function<void()> fn) {
    return std::make_unique<QtRepeatingTimer>(context_, interval, std::move(fn));
}

}  // namespace vintrel
