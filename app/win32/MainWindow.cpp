#include "app/win32/MainWindow.h"

#include <cwchar>
#include <filesystem>
#include <utility>

#include "app/FormLayout.h"
#include "base/PathText.h"
#include "jobs/JobList.h"
#include "run/ErrorReport.h"

namespace {

using namespace mig::form;         // the rows' places
constexpr int kCaptionMargin = 4;  // a button's frame and the space inside it, each side
constexpr int kFirstButtonId = 101;

// Why the log-off waits, in the list Windows shows of the programs that hold it up.
constexpr const wchar_t* kEndingBlockedReason =
    L"A conversion job is running. The session can end when it has finished and saved its rows.";

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
constexpr const wchar_t* kClassName = L"MigracaoTForm1";

std::wstring wide(const std::string& utf8) {
    return base::pathFromUtf8(utf8).wstring();
}

std::string utf8(const std::wstring& text) {
    return base::utf8OfPath(std::filesystem::path(text));
}

std::string executableFile() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return n > 0 ? utf8(std::wstring(buffer, n)) : std::string("migracao.exe");
}

// A message box of this thread (MessageBoxW's dialog class) is closed as its OK button would.
BOOL CALLBACK closeIfMessageBox(HWND hwnd, LPARAM) {
    wchar_t className[16] = {};
    GetClassNameW(hwnd, className, 16);
    if (std::wcscmp(className, L"#32770") == 0) SendMessageW(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

}  // namespace

TForm1::MessageBoxHook TForm1::messageBox = &TForm1::showDefaultMessageBox;

void TForm1::showDefaultMessageBox(MessageKind kind, const std::string& caption,
                                   const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(),
                MB_OK | MB_TASKMODAL | (kind == MessageKind::Error ? MB_ICONERROR : 0));
}

TForm1::TForm1(SettingsLoader loadSettings)
    : controller_(*this, std::move(loadSettings)),
      applicationTitle_(mig::applicationTitle(executableFile())) {
    static const bool registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &TForm1::windowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kClassName;
        return RegisterClassW(&wc) != 0;
    }();
    (void)registered;

    font_ = makeFormFont();
    hwnd_ =
        CreateWindowExW(0, kClassName, L"Migra\u00e7\u00e3o", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                        kWidth, kHeight, nullptr, nullptr, GetModuleHandleW(nullptr), this);

    // Buttons first and in row order: the tab order runs Button1 to Button7.
    const auto jobs = mig::jobList();
    for (std::size_t row = 0; row < jobs.size(); ++row) {
        const int top = kFirstTop + static_cast<int>(row) * kRowStep;
        HWND b = CreateWindowExW(
            0, L"BUTTON", wide(jobs[row]->caption).c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kButtonLeft, top, kButtonWidth,
            kRowHeight, hwnd_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstButtonId + static_cast<int>(row))),
            GetModuleHandleW(nullptr), nullptr);
        SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        buttons_.push_back(b);
    }
    for (std::size_t row = 0; row < jobs.size(); ++row)
        gauges_.push_back(std::make_unique<TGauge>(hwnd_, kGaugeLeft,
                                                   kFirstTop + static_cast<int>(row) * kRowStep,
                                                   kGaugeWidth, kRowHeight, font_));
}

// "MS Sans Serif" 8 pt: 11 pixels of character height at 96 dpi. Where the system stands
// another face in for it that is too wide for the captions (Wine without the Windows fonts
// does), the closest face that fits the 121-pixel buttons.
HFONT TForm1::makeFormFont() {
    const auto jobs = mig::jobList();
    HDC dc = GetDC(nullptr);
    HFONT chosen = nullptr;
    for (const wchar_t* face : {L"MS Sans Serif", L"Microsoft Sans Serif", L"Tahoma", L"Arial",
                                L"DejaVu Sans Condensed"}) {
        HFONT f = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_SWISS, face);
        HGDIOBJ old = SelectObject(dc, f);
        bool fits = true;
        for (const auto* job : jobs) {
            const std::wstring caption = wide(job->caption);
            SIZE size{};
            GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
            fits = fits && size.cx <= kButtonWidth - 2 * kCaptionMargin;
        }
        SelectObject(dc, old);
        if (chosen == nullptr || fits) {
            if (chosen != nullptr) DeleteObject(chosen);
            chosen = f;
        } else {
            DeleteObject(f);
        }
        if (fits) break;
    }
    ReleaseDC(nullptr, dc);
    return chosen;
}

TForm1::~TForm1() {
    for (auto& g : gauges_) g.reset();
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    if (font_ != nullptr) DeleteObject(font_);
}

void TForm1::show() {
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
        if (terminationRequested()) return;  // ended while the connection's box was open
        // Centred on the screen's work area, outer size and all.
        RECT area{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - kWidth) / 2,
                     area.top + (area.bottom - area.top - kHeight) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (hwnd_ == nullptr) return;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetFocus(buttons_[0]);
}

void TForm1::connectSession() {
    controller_.session().connect();
}

void TForm1::runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) {
    controller_.session().runJob(job, progress, pump);
}

void TForm1::runRow(int row) {
    controller_.press(static_cast<std::size_t>(row));
    if (endingBlocked_ && !controller_.running()) {
        if (hwnd_ != nullptr) ShutdownBlockReasonDestroy(hwnd_);
        endingBlocked_ = false;
    }
}

void TForm1::setJobButtonsEnabled(bool enabled) {
    for (HWND b : buttons_) EnableWindow(b, enabled ? TRUE : FALSE);
}

// Lets the window repaint and take presses and close requests.
void TForm1::processEvents() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop, after the run
            return;
        }
        if (hwnd_ == nullptr || !IsDialogMessageW(hwnd_, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void TForm1::showMessage(MessageKind kind, const std::string& text) {
    messageBox(kind, applicationTitle_, text);
}

void TForm1::closeOpenMessage() {
    EnumThreadWindows(GetCurrentThreadId(), &closeIfMessageBox, 0);
}

void TForm1::closeWindow() {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

LRESULT CALLBACK TForm1::windowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TForm1*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->handle(hwnd, msg, wParam, lParam);
}

LRESULT TForm1::handle(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            const int rows = static_cast<int>(buttons_.size());
            if (HIWORD(wParam) == BN_CLICKED && id >= kFirstButtonId && id < kFirstButtonId + rows)
                runRow(id - kFirstButtonId);
            return 0;
        }
        case WM_CLOSE:
            if (controller_.closeRequested()) DestroyWindow(hwnd);
            return 0;  // else taken when the run returns
        case WM_QUERYENDSESSION:
            // A log-off or a shutdown: refused while a job runs, with the reason for Windows to
            // show, so that the job ends and saves its rows first.
            if (controller_.sessionMayEnd()) return TRUE;
            endingBlocked_ = ShutdownBlockReasonCreate(hwnd, kEndingBlockedReason) != FALSE;
            return FALSE;
        case WM_ENDSESSION:
            // The session ends (the operator chose to end it all the same): the window goes as
            // on a termination request. The process may be stopped once this returns; a job
            // still running then is one that Windows did not wait for, and its tables go back
            // to their last commit at their next open.
            if (wParam != FALSE) controller_.requestTermination();
            return 0;
        case WM_DESTROY:
            hwnd_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
