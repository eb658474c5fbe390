// The progress gauge beside each job button: a bar with a single-line border that fills from
// the left in black on white and shows its percentage ("42%") centred on it.
#pragma once

#include <QString>
#include <QWidget>

#include "run/GaugeCount.h"
#include "run/Session.h"

class TGauge : public QWidget, public mig::Progress {
    Q_OBJECT

  public:
    explicit TGauge(QWidget* parent = nullptr);

    // mig::Progress. Each repaints at once, but only when the percentage shown changes: a run
    // holds the event loop, and a repaint per row would cost more than the row itself.
    void setMaximum(int n) override;
    void advance() override;
    void reset() override;

    int minimum() const { return 0; }
    int maximum() const { return count_.maximum(); }
    int progress() const { return count_.progress(); }

    // Whole part of 100 × progress ÷ maximum; 0 when the maximum is 0.
    int percentDone() const { return count_.percentDone(); }
    QString text() const;  // "%d%%"
    // Width of the black part: the percentage of the width inside the border.
    int filledWidth() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    mig::GaugeCount count_;
};
