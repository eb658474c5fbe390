// The main window Form1: a row per job of the job list (its button and its gauge) over one
// mig::Session.
#pragma once

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstddef>
#include <functional>
#include <memory>

#include "app/qt/Gauge.h"
#include "run/Session.h"
#include "settings/Settings.h"

class TForm1 : public QWidget {
    Q_OBJECT

  public:
    // Reads the settings. Called when the window is first shown, and again at a job press for
    // as long as it has failed, so a repaired migracao.ini is taken without a restart.
    using SettingsLoader = std::function<mig::Settings()>;

    enum class MessageKind {
        Plain,  // no icon, centred on the screen: the connection failure at start
        Error,  // error icon: the default error report of a job that failed
    };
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
    bool running() const { return running_; }

    // A request to end the program from outside (a termination signal, a logout): closes the
    // message box that is open, if any, and then the window; a running job first goes on to its
    // end, and its error, if any, is written to the standard error instead of a box. After a
    // request during the connection at start, the window is not shown at all.
    void requestTermination();
    bool terminationRequested() const { return terminationRequested_; }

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
    void FormShow();
    // What a press of a job button does: runs the job of that row (0 for the first of the job
    // list) on the row's gauge, one run at a time; a failure is shown in the error report.
    void ButtonClick(std::size_t row);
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
    virtual void connectSession();
    virtual void runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump);

  private:
    void buildControls();
    void centreOnScreen();
    void setJobButtonsEnabled(bool enabled);
    mig::Session& session();
    // The settings' warnings not yet shown (a Password ignored, an unknown setting), one a line.
    QString takeWarnings();

    SettingsLoader loadSettings_;
    std::unique_ptr<mig::Session> session_;
    QString applicationTitle_;
    std::array<QPushButton*, 7> buttons_{};  // in job list order
    std::array<TGauge*, 7> gauges_{};
    bool shownOnce_ = false;
    bool running_ = false;
    bool closeRequested_ = false;
    bool terminationRequested_ = false;
    QStringList pendingWarnings_;
};
