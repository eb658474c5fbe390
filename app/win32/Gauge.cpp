#include "app/win32/Gauge.h"

#include <cwchar>

namespace {

constexpr int kBorder = 1;
constexpr const wchar_t* kClassName = L"MigracaoTGauge";

void registerClass() {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;  // replaced per window below
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.lpszClassName = kClassName;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;
}

}  // namespace

TGauge::TGauge(HWND parent, int x, int y, int width, int height, HFONT font) : font_(font) {
    registerClass();
    // No WS_TABSTOP: a gauge takes neither focus nor input.
    hwnd_ = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_DISABLED, x, y, width,
                            height, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TGauge::windowProc));
}

TGauge::~TGauge() {
    if (IsWindow(hwnd_)) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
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

void TGauge::repaint() {
    if (hwnd_ == nullptr) return;
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateWindow(hwnd_);
}

std::wstring TGauge::text() const {
    wchar_t buffer[16];
    std::swprintf(buffer, 16, L"%d%%", percentDone());
    return buffer;
}

void TGauge::paint(HDC dc, const RECT& outer, int percent, HFONT font) {
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FillRect(dc, &outer, black);  // the border and the filled part
    RECT inner{outer.left + kBorder, outer.top + kBorder, outer.right - kBorder,
               outer.bottom - kBorder};
    if (inner.right <= inner.left || inner.bottom <= inner.top) return;
    const int fill = (inner.right - inner.left) * percent / 100;
    const RECT filled{inner.left, inner.top, inner.left + fill, inner.bottom};
    const RECT empty{inner.left + fill, inner.top, inner.right, inner.bottom};
    FillRect(dc, &empty, white);

    // The text twice, white over the black part and black over the white part.
    wchar_t shown[16];
    std::swprintf(shown, 16, L"%d%%", percent);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    for (int pass = 0; pass < 2; ++pass) {
        const RECT& part = pass == 0 ? filled : empty;
        if (part.right <= part.left) continue;
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
        SetTextColor(dc, pass == 0 ? RGB(255, 255, 255) : RGB(0, 0, 0));
        RECT box = inner;
        DrawTextW(dc, shown, -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        RestoreDC(dc, saved);
    }
    SelectObject(dc, oldFont);
}

LRESULT CALLBACK TGauge::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<TGauge*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT outer;
        GetClientRect(hwnd, &outer);
        paint(dc, outer, self->percentDone(), self->font_);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
