#include "app/qt/Gauge.h"

#include <QPainter>

namespace {

constexpr int kBorder = 1;

int percentOf(int progress, int maximum) {
    if (maximum <= 0) return 0;
    // 64-bit: 100 × progress overflows an int from 21 474 837 rows on.
    return static_cast<int>(static_cast<long long>(progress) * 100 / maximum);
}

}  // namespace

TGauge::TGauge(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TGauge::setMaximum(int n) {
    if (n < 0) n = 0;
    if (n == maximum_) return;
    change(n, progress_ > n ? n : progress_);
}

void TGauge::advance() {
    if (progress_ < maximum_) change(maximum_, progress_ + 1);
}

void TGauge::reset() {
    change(maximum_, 0);
}

void TGauge::change(int maximum, int progress) {
    const int before = percentDone();
    maximum_ = maximum;
    progress_ = progress;
    if (percentDone() != before) repaint();
}

int TGauge::percentDone() const {
    return percentOf(progress_, maximum_);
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
