// The main window Form1 on Windows: a row per job of the job list (its button and its gauge),
// laid out as the Qt window is, drawn and fed messages here; what a press, a close, a
// termination request or the end of the Windows session does is the controller's
// (app/WindowController.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/WindowController.h"
#include "app/win32/Gauge.h"
#include "run/Session.h"
#include "settings/Settings.h"

class TForm1 : private mig::form::WindowView {
  public:
    using SettingsLoader = mig::form::WindowController::SettingsLoader;
    using MessageKind = mig::form::MessageKind;
    // Every message box goes through here; tests replace it to capture the text. The default
    // shows a modal MessageBox with one OK button.
    using MessageBoxHook =
        std::function<void(MessageKind kind, const std::string& caption, const std::string& text)>;
    static MessageBoxHook messageBox;
    static void showDefaultMessageBox(MessageKind kind, const std::string& caption,
                                      const std::string& text);

    // The window's outer size, frame included.
    static constexpr int kWidth = 570;
    static constexpr int kHeight = 314;

    explicit TForm1(SettingsLoader loadSettings);
    ~TForm1() override;
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The first show: connects while the window is hidden, centres it, shows it and gives the
    // focus to the first button. After a termination request during the connection the window
    // is not shown at all.
    void show();
    HWND handle() const { return hwnd_; }
    HWND button(int row) const { return buttons_.at(static_cast<std::size_t>(row)); }
    TGauge& gauge(int row) { return *gauges_.at(static_cast<std::size_t>(row)); }
    bool running() const { return controller_.running(); }
    bool closed() const { return hwnd_ == nullptr; }

    void FormShow() { controller_.connectAtShow(); }
    // Runs the job of a row (0 = GRUPOS) as a press of its button does.
    void runRow(int row);
    // A request to end the program from outside: see WindowController::requestTermination.
    void requestTermination() { controller_.requestTermination(); }
    bool terminationRequested() const { return controller_.terminationRequested(); }

  protected:
    // The two calls into the session, apart so that tests can stand in for the database.
    void connectSession() override;
    void runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) override;

  private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static HFONT makeFormFont();
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // mig::form::WindowView
    mig::Progress& rowGauge(std::size_t row) override { return *gauges_.at(row); }
    void setJobButtonsEnabled(bool enabled) override;
    void focusButton(std::size_t row) override { SetFocus(buttons_.at(row)); }
    void processEvents() override;
    void showMessage(MessageKind kind, const std::string& text) override;
    void closeOpenMessage() override;
    void closeWindow() override;

    mig::form::WindowController controller_;
    std::string applicationTitle_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    std::vector<HWND> buttons_;  // in job list order
    std::vector<std::unique_ptr<TGauge>> gauges_;
    bool shownOnce_ = false;
    bool endingBlocked_ = false;  // a reason is given for refusing the end of the session
};
