#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "cli/Interruption.h"

// The handler only notes the signal and writes its number to a pipe; a watcher thread reads
// it, gives the program a few seconds to end by itself, and otherwise ends it.

namespace mig {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kQuit = 0;  // the byte that ends the watcher
constexpr auto kGrace = std::chrono::seconds(3);

std::atomic<int> gSignal{0};  // the first signal received, 0 before
int gWake[2] = {-1, -1};
struct sigaction gPrevious[std::size(kSignals)];

void onSignal(int sig) {
    const int saved = errno;
    int expected = 0;
    gSignal.compare_exchange_strong(expected, sig);
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t written = write(gWake[1], &byte, 1);
    errno = saved;
}

// Ends the process by sig, with the default action the program had put aside.
[[noreturn]] void endBySignal(int sig) {
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    kill(getpid(), sig);
    _exit(128 + sig);
}

// Waits for a byte on the pipe for at most timeoutMs (-1: for ever); -1 on timeout.
int nextByte(int timeoutMs) {
    pollfd p{gWake[0], POLLIN, 0};
    for (;;) {
        const int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        char byte = 0;
        if (read(gWake[0], &byte, 1) == 1) return static_cast<unsigned char>(byte);
    }
}

std::thread gWatcher;

void watch(std::function<void()> lastResort) {
    const int first = nextByte(-1);
    if (first == kQuit) return;
    // A second request, or the grace period over: the program is ended from here.
    const auto deadline = std::chrono::steady_clock::now() + kGrace;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int next = left.count() > 0 ? nextByte(static_cast<int>(left.count())) : -1;
        if (next == kQuit) return;
        if (next == -1 || next > 0) break;
    }
    lastResort();
    endBySignal(gSignal.load());
}

}  // namespace

Interruption::Interruption(std::function<void()> lastResort) {
    if (gWake[0] != -1) throw std::logic_error("an interruption is watched already");
    if (pipe(gWake) != 0) throw std::runtime_error("cannot create the signal pipe");
    for (const int fd : gWake) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    fcntl(gWake[1], F_SETFL, fcntl(gWake[1], F_GETFL) | O_NONBLOCK);
    gSignal = 0;
    gWatcher = std::thread(watch, std::move(lastResort));
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &gPrevious[i]);
}

Interruption::~Interruption() {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &gPrevious[i], nullptr);
    const char quit = kQuit;
    [[maybe_unused]] const ssize_t written = write(gWake[1], &quit, 1);
    gWatcher.join();
    close(gWake[0]);
    close(gWake[1]);
    gWake[0] = gWake[1] = -1;
}

bool Interruption::requested() const {
    return gSignal.load() != 0;
}

int Interruption::end() {
    const int sig = gSignal.load();
    if (sig == 0) return 0;
    endBySignal(sig);
}

}  // namespace mig
#endif
