#include "app/qt/MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/FormLayout.h"
#include "run/ErrorReport.h"

namespace {

using namespace mig::form;  // the rows' places

// A face wider than "MS Sans Serif" (DejaVu Sans, where the Windows fonts are missing) does not
// fit the longest captions into a 121-pixel button; it is narrowed just enough.
QFont narrowedToFit(QFont font) {
    constexpr int kRoom = kButtonWidth - 12;  // the button's frame and margins
    const auto widest = [](const QFont& face) {
        const QFontMetrics metrics(face);
        int width = 0;
        for (const mig::Job* job : mig::jobList())
            width = std::max(width, metrics.horizontalAdvance(QString::fromLatin1(job->caption)));
        return width;
    };
    // Widths do not shrink in proportion to the stretch (hinting), so step down until it fits.
    for (int stretch = 100; stretch > 75 && widest(font) > kRoom; stretch -= 2)
        font.setStretch(stretch - 2);
    return font;
}

constexpr Qt::WindowFlags kFrame = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                   Qt::WindowCloseButtonHint;

}  // namespace

TForm1::MessageBoxHook TForm1::messageBox = &TForm1::showDefaultMessageBox;

namespace {

// The default message box while it is open, for a termination request to close it.
QPointer<QMessageBox> openBox;

}  // namespace

void TForm1::showDefaultMessageBox(MessageKind kind, const QString& caption, const QString& text) {
    // No parent: Qt centres a parentless dialog on the screen.
    QMessageBox box(kind == MessageKind::Plain ? QMessageBox::NoIcon : QMessageBox::Critical,
                    caption, text, QMessageBox::Ok);
    const QPointer<QMessageBox> outer = openBox;
    openBox = &box;
    box.exec();
    openBox = outer;
}

TForm1::TForm1(SettingsLoader loadSettings, QWidget* parent)
    : QWidget(parent, kFrame), controller_(*this, std::move(loadSettings)) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QString::fromUtf8("Migração"));
    applicationTitle_ = QString::fromStdString(
        mig::applicationTitle(QCoreApplication::applicationFilePath().toStdString()));

    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);  // the button-face colour

    // "MS Sans Serif" 8 pt: 11 pixels of character height at 96 dpi. Where it is missing
    // (every system but Windows) the closest sans-serif that fits the 121-pixel buttons.
    QFont formFont;
    formFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                          QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                          QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
    formFont.setStyleHint(QFont::SansSerif);
    formFont.setPixelSize(11);
    setFont(narrowedToFit(formFont));

    resize(kClientWidth, kClientHeight);
    buildControls();
}

TForm1::TForm1(mig::Settings settings, QWidget* parent)
    : TForm1([s = std::move(settings)] { return s; }, parent) {}

TForm1::~TForm1() = default;

void TForm1::buildControls() {
    const std::span<const mig::Job* const> jobs = mig::jobList();
    static_assert(std::tuple_size_v<decltype(buttons_)> == 7);
    if (jobs.size() != buttons_.size()) throw std::logic_error("one window row per job");

    // Buttons are created first and in row order, so the tab order runs down the rows.
    for (std::size_t row = 0; row < jobs.size(); ++row) {
        const int top = kFirstTop + static_cast<int>(row) * kRowStep;
        auto* button = new QPushButton(QString::fromLatin1(jobs[row]->caption), this);
        button->setObjectName(QString::fromLatin1(jobs[row]->button));
        button->setGeometry(kButtonLeft, top, kButtonWidth, kRowHeight);
        // Enter presses the button that has the focus, as Space does.
        button->setAutoDefault(true);
        buttons_[row] = button;
        connect(button, &QPushButton::clicked, this, [this, row] { ButtonClick(row); });
    }
    for (std::size_t row = 0; row < jobs.size(); ++row) {
        auto* gauge = new TGauge(this);
        gauge->setObjectName(QString::fromLatin1(jobs[row]->gauge));
        gauge->setGeometry(kGaugeLeft, kFirstTop + static_cast<int>(row) * kRowStep, kGaugeWidth,
                           kRowHeight);
        gauges_[row] = gauge;
    }
    for (std::size_t row = 0; row + 1 < jobs.size(); ++row)
        setTabOrder(buttons_[row], buttons_[row + 1]);

    QPushButton** const buttonMembers[] = {&Button1, &Button2, &Button3, &Button4,
                                           &Button5, &Button6, &Button7};
    TGauge** const gaugeMembers[] = {&Gauge1, &Gauge2, &Gauge3, &Gauge4, &Gauge5, &Gauge6, &Gauge7};
    for (std::size_t row = 0; row < jobs.size(); ++row) {
        *buttonMembers[row] = buttons_[row];
        *gaugeMembers[row] = gauges_[row];
    }
}

void TForm1::setVisible(bool visible) {
    if (visible && !shownOnce_) {
        // The first show: connect while the window is still hidden, then centre it, show it
        // and give the focus to the first button.
        shownOnce_ = true;
        FormShow();
        if (terminationRequested()) return;  // ended while the connection's box was open
        centreOnScreen();
        QWidget::setVisible(true);
        Button1->setFocus();
        return;
    }
    QWidget::setVisible(visible);
}

void TForm1::centreOnScreen() {
    QScreen* where = screen();
    if (where == nullptr) where = QGuiApplication::primaryScreen();
    if (where == nullptr) return;
    // With the native window made, the frame's size is known where the platform gives it
    // before the window is mapped (Windows); elsewhere the client area is centred.
    winId();
    const QRect area = where->geometry();
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2,
         area.y() + (area.height() - outer.height()) / 2);
}

void TForm1::connectSession() {
    controller_.session().connect();
}

void TForm1::runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) {
    controller_.session().runJob(job, progress, pump);
}

// Lets the window repaint and take key presses, mouse clicks and close requests. Mostly the
// queue is empty, and the pass costs the dispatcher's one poll (app/qt/EventDispatcher.h).
void TForm1::processEvents() {
    QCoreApplication::processEvents();
}

void TForm1::showMessage(MessageKind kind, const std::string& text) {
    messageBox(kind, applicationTitle_, QString::fromStdString(text));
}

void TForm1::closeOpenMessage() {
    if (openBox) openBox->done(QMessageBox::Ok);
}

void TForm1::setJobButtonsEnabled(bool enabled) {
    for (QPushButton* button : buttons_) button->setEnabled(enabled);
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (controller_.closeRequested())
        event->accept();
    else
        event->ignore();  // taken when the run returns
}
