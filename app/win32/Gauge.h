// The progress gauge beside each job button, as a Win32 child window: a bar with a single-line
// border that fills from the left in black on white and shows its percentage ("42%") centred
// on it, drawn as the Qt window's gauge is.
#pragma once

#include <windows.h>

#include <string>

#include "run/GaugeCount.h"
#include "run/Session.h"

class TGauge final : public mig::Progress {
  public:
    TGauge(HWND parent, int x, int y, int width, int height, HFONT font);
    ~TGauge() override;
    TGauge(const TGauge&) = delete;
    TGauge& operator=(const TGauge&) = delete;

    // mig::Progress. Each repaints at once, but only when the percentage shown changes.
    void setMaximum(int n) override;
    void advance() override;
    void reset() override;

    int maximum() const { return count_.maximum(); }
    int progress() const { return count_.progress(); }
    // Whole part of 100 × progress ÷ maximum; 0 when the maximum is 0.
    int percentDone() const { return count_.percentDone(); }
    std::wstring text() const;  // "%d%%"
    HWND handle() const { return hwnd_; }

    // Draws a gauge of that size and percentage (the window's paint, and the tests).
    static void paint(HDC dc, const RECT& outer, int percent, HFONT font);

  private:
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void repaint();

    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    mig::GaugeCount count_;
};
