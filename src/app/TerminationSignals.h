#pragma once

#include <QObject>

class QSocketNotifier;

namespace vintrel {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly quit of the event loop, so that what the
// application cleans up at exit (the private browser page) is cleaned up on logout or Ctrl-C too.
// One per process, created on the main thread.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    // One of the signals arrived.
    void terminationRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vintrel
