#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "cli/Interruption.h"

// The console calls the handler on a thread of its own (Ctrl+C, Ctrl+Break, the window
// closed, a logout, a shutdown). The handler notes the request and waits a few seconds for the
// program to put away what it made; then, or at a second request, it ends the program itself.
// For a closed window, a logout or a shutdown the system ends the program anyway once the
// handler returns, and allows it about five seconds.

namespace mig {

namespace {

constexpr DWORD kGraceMillis = 3000;
constexpr UINT kExitStatus = 130;

std::atomic<bool> gRequested{false};
// Both stay for the life of the program: a handler may still run after the Interruption went.
HANDLE gFinished = nullptr;  // set once the program has put away what it made
std::function<void()>* gLastResort = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    if (gRequested.exchange(true) ||
        WaitForSingleObject(gFinished, kGraceMillis) != WAIT_OBJECT_0) {
        (*gLastResort)();
        ExitProcess(kExitStatus);
    }
    return TRUE;
}

}  // namespace

Interruption::Interruption(std::function<void()> lastResort) {
    if (gLastResort != nullptr) throw std::logic_error("one interruption per program");
    gFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gFinished == nullptr) throw std::runtime_error("cannot create the interruption's event");
    gLastResort = new std::function<void()>(std::move(lastResort));
    gRequested = false;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

Interruption::~Interruption() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // A handler still waiting goes on as it would after end().
    SetEvent(gFinished);
}

bool Interruption::requested() const {
    return gRequested.load();
}

int Interruption::end() {
    SetEvent(gFinished);
    return static_cast<int>(kExitStatus);
}

}  // namespace mig
#endif
