#include "app/qt/Gauge.h"

#include <QPainter>

namespace {

constexpr int kBorder = 1;

}  // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::setMaximum(int n) {
    if (count_.setMaximum(n)) repaint();
}

void TGauge::advance() {
    if (count_.advance()) repaint();
}

void TGauge::reset() {
    if (count_.reset()) repaint();
}

QString TGauge::text() const {
    return QString::asprintf("%d%%", percentDone());
}

int TGauge::filledWidth() const {
    const int inner = width() - 2 * kBorder;
    return inner > 0 ? inner * percentDone() / 100 : 0;
}

void TGauge::paintEvent(QPaintEvent*) {
    // Filled rectangles only: a pen's outline goes through the stroker, which costs more than
    // the rest of the paint together, and a run repaints the gauge at every percent.
    QPainter painter(this);
    const QRect outer = rect();
    painter.fillRect(outer, Qt::black);  // the border and the filled part

    const QRect inner = outer.adjusted(kBorder, kBorder, -kBorder, -kBorder);
    if (inner.isEmpty()) return;
    const int fill = filledWidth();
    const QRect filled(inner.left(), inner.top(), fill, inner.height());
    const QRect empty(inner.left() + fill, inner.top(), inner.width() - fill, inner.height());
    painter.fillRect(empty, Qt::white);

    // The text is drawn twice, white where the bar is black and black where it is white, so
    // it reads across the edge of the bar.
    const QString shown = text();
    painter.setFont(font());
    painter.setClipRect(filled);
    painter.setPen(Qt::white);
    painter.drawText(inner, Qt::AlignCenter, shown);
    painter.setClipRect(empty);
    painter.setPen(Qt::black);
    painter.drawText(inner, Qt::AlignCenter, shown);
}
