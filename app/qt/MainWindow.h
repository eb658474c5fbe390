// The main window Form1 in Qt: a row per job of the job list (its button and its gauge), drawn
// and fed events here; what a press, a close or a termination request does is the controller's
// (app/WindowController.h).
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "app/WindowController.h"
#include "app/qt/Gauge.h"
#include "run/Session.h"
#include "settings/Settings.h"

class TForm1 : public QWidget, private mig::form::WindowView {
    Q_OBJECT

  public:
    using SettingsLoader = mig::form::WindowController::SettingsLoader;
    using MessageKind = mig::form::MessageKind;
    // Every message box of the window goes through here; tests replace it to capture the text
    // instead of blocking. The default shows a modal QMessageBox with one OK button.
    using MessageBoxHook =
        std::function<void(MessageKind kind, const QString& caption, const QString& text)>;
    static MessageBoxHook messageBox;
    static void showDefaultMessageBox(MessageKind kind, const QString& caption,
                                      const QString& text);

    explicit TForm1(SettingsLoader loadSettings, QWidget* parent = nullptr);
    explicit TForm1(mig::Settings settings, QWidget* parent = nullptr);
    ~TForm1() override;

    // The caption of every message box: the executable's name, as mig::applicationTitle has it.
    QString applicationTitle() const { return applicationTitle_; }
    bool running() const { return controller_.running(); }

    // A request to end the program from outside (a termination signal, a logout): see
    // WindowController::requestTermination. After a request during the connection at start,
    // the window is not shown at all.
    void requestTermination() { controller_.requestTermination(); }
    bool terminationRequested() const { return controller_.terminationRequested(); }

    // Client size: a classic Windows sizeable frame (4 pixels each side, a 19-pixel caption)
    // around it gives the window's outer size of 570 × 314.
    static constexpr int kClientWidth = 562;
    static constexpr int kClientHeight = 287;

    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    TGauge* Gauge1 = nullptr;
    TGauge* Gauge2 = nullptr;
    TGauge* Gauge3 = nullptr;
    TGauge* Gauge4 = nullptr;
    TGauge* Gauge5 = nullptr;
    TGauge* Gauge6 = nullptr;
    TGauge* Gauge7 = nullptr;

    void setVisible(bool visible) override;

    // Connects when the window is first shown; a failure is shown as "Erro: " and its message.
    void FormShow() { controller_.connectAtShow(); }
    // What a press of a job button does: runs the job of that row (0 for the first of the job
    // list) on the row's gauge, one run at a time; a failure is shown in the error report.
    void ButtonClick(std::size_t row) { controller_.press(row); }
    // The press handlers by their buttons' names; every button is connected to ButtonClick.
    void Button1Click() { ButtonClick(0); }
    void Button2Click() { ButtonClick(1); }
    void Button3Click() { ButtonClick(2); }
    void Button4Click() { ButtonClick(3); }
    void Button5Click() { ButtonClick(4); }
    void Button6Click() { ButtonClick(5); }
    void Button7Click() { ButtonClick(6); }

  protected:
    void closeEvent(QCloseEvent* event) override;

    // The two calls into the session, apart so that tests can stand in for the database.
    void connectSession() override;
    void runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) override;

  private:
    void buildControls();
    void centreOnScreen();

    // mig::form::WindowView
    mig::Progress& rowGauge(std::size_t row) override { return *gauges_.at(row); }
    void setJobButtonsEnabled(bool enabled) override;
    void focusButton(std::size_t row) override { buttons_.at(row)->setFocus(); }
    void processEvents() override;
    void showMessage(MessageKind kind, const std::string& text) override;
    void closeOpenMessage() override;
    void closeWindow() override { close(); }

    mig::form::WindowController controller_;
    QString applicationTitle_;
    std::array<QPushButton*, 7> buttons_{};  // in job list order
    std::array<TGauge*, 7> gauges_{};
    bool shownOnce_ = false;
};
