#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <stdexcept>
#include <utility>

#include "app/qt/TerminationSignals.h"

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

// The handler only writes one byte to a pipe; the event loop reads it and asks for the close.
int wakeWrite = -1;

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    errno = saved;
}

void setFlags(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

struct TerminationSignals::Impl {
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous[kSignalCount] = {};
};

TerminationSignals::TerminationSignals(std::function<void()> onRequest, QObject* parent)
    : QObject(parent), impl_(std::make_unique<Impl>()) {
    if (wakeWrite != -1) throw std::logic_error("termination signals are handled already");
    if (pipe(impl_->fds) != 0) throw std::runtime_error("cannot create the signal pipe");
    setFlags(impl_->fds[0]);
    setFlags(impl_->fds[1]);
    wakeWrite = impl_->fds[1];

    impl_->notifier = std::make_unique<QSocketNotifier>(impl_->fds[0], QSocketNotifier::Read);
    connect(impl_->notifier.get(), &QSocketNotifier::activated, this,
            [this, request = std::move(onRequest)] {
                char buffer[16];
                while (read(impl_->fds[0], buffer, sizeof buffer) > 0) {
                }
                request();
            });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &impl_->previous[i]);
}

TerminationSignals::~TerminationSignals() {
    for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &impl_->previous[i], nullptr);
    impl_->notifier.reset();
    wakeWrite = -1;
    close(impl_->fds[0]);
    close(impl_->fds[1]);
}
