// A request to stop the program from outside: Ctrl+C, a closed console window, a logout, a
// kill (SIGINT, SIGTERM, SIGHUP on POSIX). While an Interruption lives, such a request does not
// end the program at once: the program stops at its next source row (InterruptionPump), puts
// away what it made, and then ends as it was asked to (end()). One that does not get there
// within a few seconds (a long query, a big copy) is ended by the Interruption itself, after
// lastResort has run (on another thread, whatever the program is doing).
#pragma once

#include <functional>
#include <stdexcept>

#include "run/Session.h"

namespace mig {

class Interrupted : public std::runtime_error {
  public:
    Interrupted() : std::runtime_error("The program was asked to stop") {}
};

// One at a time (on Windows, one per program).
class Interruption {
  public:
    explicit Interruption(std::function<void()> lastResort);
    ~Interruption();  // requests end the program at once again
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    bool requested() const;
    // Once the program has put away what it made: ends it as the request would have (POSIX:
    // by the signal itself, so that a shell sees it). Returns the exit status when it could not.
    int end();
};

// The run's pump: throws Interrupted at the row after a request.
class InterruptionPump : public MessagePump {
  public:
    explicit InterruptionPump(const Interruption& interruption) : interruption_(interruption) {}
    void processMessages() override {
        if (interruption_.requested()) throw Interrupted();
    }

  private:
    const Interruption& interruption_;
};

}  // namespace mig
