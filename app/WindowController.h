// What the window does, whatever toolkit draws it: the connection at its first show, a press of
// a job button (one run at a time, the error report), a close or a termination request that
// waits for a running job, the end of the operator's session, and the settings' warnings. The
// Qt window (app/qt) and the Win32 window (app/win32) each keep only their drawing and events,
// behind WindowView, and hand the rest to one WindowController.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "run/Session.h"
#include "settings/Settings.h"

namespace mig::form {

enum class MessageKind {
    Plain,  // no icon, centred on the screen: the connection failure at start, warnings alone
    Error,  // error icon: the default error report of a job that failed
};

// The toolkit's part of the window, as the controller asks for it. Texts are UTF-8.
class WindowView {
  public:
    virtual ~WindowView() = default;

    // The gauge beside the button of a row (0 for the first job of the job list).
    virtual Progress& rowGauge(std::size_t row) = 0;
    virtual void setJobButtonsEnabled(bool enabled) = 0;
    virtual void focusButton(std::size_t row) = 0;
    // Lets every waiting event through (repaints, presses, close requests), then returns.
    virtual void processEvents() = 0;
    // A modal box with one OK button, captioned with the application's title; returns on OK.
    virtual void showMessage(MessageKind kind, const std::string& text) = 0;
    // Closes the box showMessage has open, if any, as its OK would.
    virtual void closeOpenMessage() = 0;
    // Takes the window away; the event loop ends with it.
    virtual void closeWindow() = 0;

    // The two calls into the session (by default the controller's own), apart so that tests
    // can stand in for the database.
    virtual void connectSession() = 0;
    virtual void runSessionJob(JobId job, Progress& progress, MessagePump& pump) = 0;
};

class WindowController {
  public:
    // Reads the settings. Called at the first show, and again at a job press for as long as it
    // has failed, so a repaired migracao.ini is taken without a restart.
    using SettingsLoader = std::function<Settings()>;

    WindowController(WindowView& view, SettingsLoader loadSettings);
    ~WindowController();
    WindowController(const WindowController&) = delete;
    WindowController& operator=(const WindowController&) = delete;

    // The first show, while the window is still hidden: connects. A failure ("Erro: " and its
    // message) and the settings' warnings come up in one plain box.
    void connectAtShow();
    // A press of the job button of a row: runs its job on the row's gauge, unless a run is in
    // progress; a failure goes to the error report.
    void press(std::size_t row);
    // The window's close (close button, system menu, Alt+F4): true when it may close now.
    // During a run it is kept, and the window closes when the run returns.
    bool closeRequested();
    // A request to end the program from outside (a termination signal, the end of the
    // operator's session): closes the open message box, if any, and then the window. A running
    // job first goes on to its end, and what it would have shown goes to the standard error,
    // since nobody is there to press OK.
    void requestTermination();
    // Whether the operator's session may end now (a log-off, a shutdown): not while a job runs,
    // for the job to end and commit its rows.
    bool sessionMayEnd() const { return !running_; }

    bool running() const { return running_; }
    bool terminationRequested() const { return terminationRequested_; }

    // The session over the settings, made at its first use.
    Session& session();

  private:
    class RowPass;
    // The settings' warnings not yet shown (a Password ignored, an unknown setting), one a line.
    std::string takeWarnings();

    WindowView& view_;
    SettingsLoader loadSettings_;
    std::unique_ptr<Session> session_;
    std::vector<std::string> pendingWarnings_;
    bool running_ = false;
    bool closeRequested_ = false;
    bool terminationRequested_ = false;
};

// The text a message box shows for a core message: the message itself when it is UTF-8, else
// (a value read from a legacy table in its own code page) its bytes taken as Latin-1, rather
// than replacement marks or a conversion error.
std::string displayText(const std::string& message);

}  // namespace mig::form
