#include "app/win32/MainWindow.h"

#include <exception>
#include <filesystem>
#include <utility>

#include "jobs/JobList.h"
#include "paradox/PathText.h"
#include "run/ErrorReport.h"

namespace {

using namespace mig::form;         // the rows' places, a press's failure
constexpr int kCaptionMargin = 4;  // a button's frame and the space inside it, each side
constexpr int kFirstButtonId = 101;

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
constexpr const wchar_t* kClassName = L"MigracaoTForm1";

std::wstring wide(const std::string& utf8) {
    return pdx::pathFromUtf8(utf8).wstring();
}

std::string utf8(const std::wstring& text) {
    return pdx::utf8OfPath(std::filesystem::path(text));
}

// Lets the window repaint and take presses and close requests once per row.
class MessagePass final : public mig::MessagePump {
  public:
    explicit MessagePass(HWND form) : form_(form) {}
    void processMessages() override {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop, after the run
                return;
            }
            if (!IsDialogMessageW(form_, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
    }

  private:
    HWND form_;
};

std::string executableFile() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return n > 0 ? utf8(std::wstring(buffer, n)) : std::string("migracao.exe");
}

}  // namespace

TForm1::MessageBoxHook TForm1::messageBox = [](MessageKind kind, const std::string& caption,
                                               const std::string& text) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(caption).c_str(),
                MB_OK | MB_TASKMODAL | (kind == MessageKind::Error ? MB_ICONERROR : 0));
};

TForm1::TForm1(SettingsLoader loadSettings)
    : loadSettings_(std::move(loadSettings)),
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
    for (int row = 0; row < static_cast<int>(jobs.size()); ++row) {
        HWND b = CreateWindowExW(
            0, L"BUTTON", wide(jobs[static_cast<std::size_t>(row)]->caption).c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, kButtonLeft,
            kFirstTop + row * kRowStep, kButtonWidth, kRowHeight, hwnd_,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstButtonId + row)),
            GetModuleHandleW(nullptr), nullptr);
        SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        buttons_[static_cast<std::size_t>(row)] = b;
    }
    for (int row = 0; row < 7; ++row)
        gauges_[static_cast<std::size_t>(row)] = std::make_unique<TGauge>(
            hwnd_, kGaugeLeft, kFirstTop + row * kRowStep, kGaugeWidth, kRowHeight, font_);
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
        // Centred on the screen's work area, outer size and all.
        RECT area{};
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
        SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - kWidth) / 2,
                     area.top + (area.bottom - area.top - kHeight) / 2, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    SetFocus(buttons_[0]);
}

void TForm1::FormShow() {
    std::string failure;
    try {
        connectSession();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "falha desconhecida ao conectar";
    }
    messageBox(MessageKind::Plain, applicationTitle_, "Erro: " + failure);
}

mig::Session& TForm1::session() {
    if (!session_) session_ = std::make_unique<mig::Session>(loadSettings_());
    return *session_;
}

void TForm1::connectSession() {
    session().connect();
}

void TForm1::runSessionJob(mig::JobId job, mig::Progress& progress, mig::MessagePump& pump) {
    session().runJob(job, progress, pump);
}

void TForm1::runRow(int row) {
    // One run at a time: the run lets messages through once per row.
    if (running_) return;
    running_ = true;
    setJobButtonsEnabled(false);
    MessagePass pump(hwnd_);
    const std::optional<std::string> failure = failureOf([&] {
        runSessionJob(mig::jobList()[static_cast<std::size_t>(row)]->id,
                      *gauges_[static_cast<std::size_t>(row)], pump);
    });
    running_ = false;
    setJobButtonsEnabled(true);
    SetFocus(buttons_[static_cast<std::size_t>(row)]);  // disabling took it away
    if (failure) messageBox(MessageKind::Error, applicationTitle_, mig::errorReportText(*failure));
    if (closeRequested_) {
        closeRequested_ = false;
        DestroyWindow(hwnd_);
    }
}

void TForm1::setJobButtonsEnabled(bool enabled) {
    for (HWND b : buttons_) EnableWindow(b, enabled ? TRUE : FALSE);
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
            if (HIWORD(wParam) == BN_CLICKED && id >= kFirstButtonId && id < kFirstButtonId + 7)
                runRow(id - kFirstButtonId);
            return 0;
        }
        case WM_CLOSE:
            if (running_) {
                closeRequested_ = true;  // taken when the run returns
                return 0;
            }
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            hwnd_ = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}
