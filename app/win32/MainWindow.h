// The main window Form1 on Windows: seven job buttons, each with its gauge, over one
// mig::Session, laid out as the Qt window is.
#pragma once

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/win32/Gauge.h"
#include "run/Session.h"
#include "settings/Settings.h"

class TForm1 {
  public:
    using SettingsLoader = std::function<mig::Settings()>;
    enum class MessageKind { Plain, Error };
    // Every message box goes through here; tests replace it to capture the text. The default
    // shows a modal MessageBox with one OK button.
    using MessageBoxHook =
        std::function<void(MessageKind kind, const std::string& caption, const std::string& text)>;
    static MessageBoxHook messageBox;

    // The window's outer size, frame included.
    static constexpr int kWidth = 570;
    static constexpr int kHeight = 314;

    explicit TForm1(SettingsLoader loadSettings);
    virtual ~TForm1();
    TForm1(const TForm1&) = delete;
    TForm1& operator=(const TForm1&) = delete;

    // The first show: connects while the window is hidden, centres it, shows it and gives the
    // focus to the first button.
    void show();
    HWND handle() const { return hwnd_; }
    HWND button(int row) const { return buttons_[static_cast<std::size_t>(row)]; }
    TGauge& gauge(int row) { return *gauges_[static_cast<std::size_t>(row)]; }
    bool running() const { return running_; }
    bool closed() const { return hwnd_ == nullptr; }

    void FormShow();
    // Runs the job of a row (0 = GRUPOS) as a press of its button does.
    void runRow(int row);

  protected:
    virtual void connectSession();
    virtual void runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump);

  private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static HFONT makeFormFont();
    LRESULT handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    mig::Session& session();
    void setJobButtonsEnabled(bool enabled);

    SettingsLoader loadSettings_;
    std::unique_ptr<mig::Session> session_;
    std::string applicationTitle_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    std::array<HWND, 7> buttons_{};
    std::array<std::unique_ptr<TGauge>, 7> gauges_;
    bool shownOnce_ = false;
    bool running_ = false;
    bool closeRequested_ = false;
};
