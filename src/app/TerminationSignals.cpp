/*
 * Turns termination signals into a Qt signal through a self-pipe. The handler writes a byte into
 * one end of a socket pair, and a QSocketNotifier on the other end wakes the event loop. The event
 * loop drains the bytes and emits terminationRequested. The descriptors live at file scope, shared
 * by the handler and the object.
 */
#include "app/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

#include "core/platform/Error.h"

namespace vintrel {

namespace {

// File scope because a signal handler cannot reach the object; both ends are -1 outside the
// object's lifetime.
int wakeFds[2] = {-1, -1};

// Async-signal-safe: one byte into the pipe, errno preserved.
void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(wakeFds[1], &byte, 1);
    errno = saved;
}

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Non-blocking, so the handler's write never stalls when the buffer is full and the drain loop
    // stops once empty; close-on-exec keeps the ends out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeFds) != 0) {
        throw SystemError::fromErrno(errno, "socketpair");
    }
    notifier_ = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        // Reading everything makes several quick signals produce one emission and stops the
        // notifier from firing again.
        while (::read(wakeFds[0], buffer, sizeof buffer) > 0) {
        }
        emit terminationRequested();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupted instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

TerminationSignals::~TerminationSignals() {
    // The default handlers come back before the sockets close, so a late signal cannot write into
    // a closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(wakeFds[0]);
    ::close(wakeFds[1]);
    wakeFds[0] = wakeFds[1] = -1;
}

}  // namespace vintrel
