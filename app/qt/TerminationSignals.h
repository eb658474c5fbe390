// Turns a request to end the program from outside (SIGTERM, SIGINT, SIGHUP on POSIX systems)
// into a call on the event loop (the window's TForm1::requestTermination: an open message box
// closes, a running job returns first and the tables are closed properly). Without it the program
// cannot be ended that way once connected: the Firebird client library takes these signals for a
// shutdown of its own and leaves the process running. The library chains the handlers it finds when
// it loads, so this is installed before the first connection. Does nothing on Windows.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class TerminationSignals : public QObject {
  public:
    // One at a time; the previous handlers come back when it goes.
    explicit TerminationSignals(std::function<void()> onRequest, QObject* parent = nullptr);
    ~TerminationSignals() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
