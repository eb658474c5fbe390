// Takes the window's message boxes instead of showing them, for as long as it lives.
#pragma once

#include <QString>
#include <QWidget>
#include <ostream>
#include <vector>

#include "app/qt/MainWindow.h"

// Readable failures for Qt's strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

struct ShownBox {
    TForm1::MessageKind kind;
    QString caption;
    QString text;
    bool windowVisible;  // was the window on screen when the box came up
};

class BoxCapture {
  public:
    explicit BoxCapture(const QWidget* window = nullptr) : saved_(TForm1::messageBox) {
        TForm1::messageBox = [this, window](TForm1::MessageKind kind, const QString& caption,
                                            const QString& text) {
            shown.push_back({kind, caption, text, window != nullptr && window->isVisible()});
        };
    }
    ~BoxCapture() { TForm1::messageBox = saved_; }
    BoxCapture(const BoxCapture&) = delete;
    BoxCapture& operator=(const BoxCapture&) = delete;

    std::vector<ShownBox> shown;

  private:
    TForm1::MessageBoxHook saved_;
};
