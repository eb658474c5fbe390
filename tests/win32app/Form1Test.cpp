// The Windows window: its layout, its font and tab order, the connection failure box with the
// settings' warnings, a run with its once-per-row message pass, a close and the end of the
// Windows session during a run, and the gauge's drawing.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/win32/MainWindow.h"
#include "base/Messages.h"
#include "base/PathText.h"
#include "settings/DataError.h"
#include "tests/support/Environment.h"
#include "tests/support/FileAccess.h"
#include "tests/support/TempDir.h"

namespace {

struct Shown {
    TForm1::MessageKind kind;
    std::string caption;
    std::string text;
};

// Captures the message boxes instead of waiting for OK.
class BoxCapture {
  public:
    BoxCapture() : saved_(TForm1::messageBox) {
        TForm1::messageBox = [this](TForm1::MessageKind kind, const std::string& caption,
                                    const std::string& text) {
            shown.push_back({kind, caption, text});
        };
    }
    ~BoxCapture() { TForm1::messageBox = saved_; }
    BoxCapture(const BoxCapture&) = delete;
    BoxCapture& operator=(const BoxCapture&) = delete;
    std::vector<Shown> shown;

  private:
    TForm1::MessageBoxHook saved_;
};

mig::Settings settingsWithoutClient() {
    mig::Settings s;
    s.connection.vendorLib = "nenhum-fbclient.dll";
    return s;
}

// The real window with the session's two calls stood in for where a test needs a run.
class Form : public TForm1 {
  public:
    Form() : TForm1([] { return settingsWithoutClient(); }) {}
    std::function<void(mig::Progress&, mig::MessagePump&)> job;

  protected:
    void runSessionJob(mig::JobId, mig::Progress& progress, mig::MessagePump& pump) override {
        if (job) job(progress, pump);
    }
};

RECT clientRect(HWND parent, HWND child) {
    RECT r;
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

std::wstring textOf(HWND hwnd) {
    wchar_t buffer[128] = {};
    GetWindowTextW(hwnd, buffer, 128);
    return buffer;
}

TEST(Win32Window, LayoutFontAndTabOrder) {
    BoxCapture boxes;
    Form form;
    form.show();
    HWND w = form.handle();

    RECT outer;
    GetWindowRect(w, &outer);
    EXPECT_EQ(outer.right - outer.left, 570);
    EXPECT_EQ(outer.bottom - outer.top, 314);
    RECT area;
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    EXPECT_LE(std::abs((outer.left - area.left) - (area.right - outer.right)), 1);
    EXPECT_LE(std::abs((outer.top - area.top) - (area.bottom - outer.bottom)), 1);

    const LONG style = GetWindowLongW(w, GWL_STYLE);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
    EXPECT_NE(style & WS_SYSMENU, 0);
    EXPECT_NE(style & WS_THICKFRAME, 0);
    EXPECT_EQ(textOf(w), L"Migra\u00e7\u00e3o");

    const wchar_t* captions[7] = {L"GRUPOS",           L"VENDEDOR",          L"CLIENTES",
                                  L"FORNECEDORES",     L"TIPO DE PAGAMENTO", L"PRODUTOS",
                                  L"ATUALIZA PRODUTOS"};
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        const int top = 16 + 32 * row;
        const RECT b = clientRect(w, form.button(row));
        EXPECT_EQ(b.left, 24);
        EXPECT_EQ(b.top, top);
        EXPECT_EQ(b.right - b.left, 121);
        EXPECT_EQ(b.bottom - b.top, 25);
        EXPECT_EQ(textOf(form.button(row)), captions[row]);
        const RECT g = clientRect(w, form.gauge(row).handle());
        EXPECT_EQ(g.left, 168);
        EXPECT_EQ(g.top, top);
        EXPECT_EQ(g.right - g.left, 369);
        EXPECT_EQ(g.bottom - g.top, 25);
        EXPECT_EQ(GetWindowLongW(form.gauge(row).handle(), GWL_STYLE) & WS_TABSTOP, 0);

        LOGFONTW font{};
        auto hfont = reinterpret_cast<HFONT>(SendMessageW(form.button(row), WM_GETFONT, 0, 0));
        ASSERT_NE(hfont, nullptr);
        GetObjectW(hfont, sizeof font, &font);
        EXPECT_EQ(font.lfHeight, -11);
        // MS Sans Serif where the system has it as itself; else a face that fits the captions.
        const std::wstring face = font.lfFaceName;
        EXPECT_TRUE(face == L"MS Sans Serif" || face == L"Microsoft Sans Serif" ||
                    face == L"Tahoma" || face == L"Arial" || face == L"DejaVu Sans Condensed")
            << std::string(face.begin(), face.end());
        HDC dc = GetDC(form.button(row));
        HGDIOBJ old = SelectObject(dc, hfont);
        SIZE text{};
        GetTextExtentPoint32W(dc, captions[row], static_cast<int>(wcslen(captions[row])), &text);
        SelectObject(dc, old);
        ReleaseDC(form.button(row), dc);
        EXPECT_LE(text.cx, 121 - 8) << "the caption is cut by its button";
        // Tab goes from each button to the next, and from the last back to the first.
        EXPECT_EQ(GetNextDlgTabItem(w, form.button(row), FALSE), form.button((row + 1) % 7));
    }
    EXPECT_EQ(GetFocus(), form.button(0));
}

TEST(Win32Window, AFailedConnectionIsShownAsErroAndTheWindowComesUp) {
    BoxCapture boxes;
    TForm1 form([] { return settingsWithoutClient(); });
    form.show();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, TForm1::MessageKind::Plain);
    EXPECT_EQ(boxes.shown[0].text.rfind("Erro: Cannot load the Firebird client library "
                                        "\"nenhum-fbclient.dll\"",
                                        0),
              0u)
        << boxes.shown[0].text;
    EXPECT_TRUE(IsWindowVisible(form.handle()));
    for (int row = 0; row < 7; ++row) EXPECT_TRUE(IsWindowEnabled(form.button(row)));

    // A press retries the connection; its failure is the error report, without "Erro: ".
    form.runRow(0);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, TForm1::MessageKind::Error);
    EXPECT_EQ(boxes.shown[1].text.rfind("Cannot load", 0), 0u) << boxes.shown[1].text;
}

// A Password in a migracao.ini that others may read is ignored, and the window says so when it
// comes up: after the connection's failure, which the ignored password may explain.
TEST(Win32Window, TheSettingsWarningsComeUpWithTheConnectionFailure) {
    mig::test::TempDir tmp("win-form-warnings");
    mig::test::EnvGuard env;
    env.set("ISC_PASSWORD", std::nullopt);  // it would win over the file, with no warning
    const std::filesystem::path ini = tmp / "migracao.ini";
    std::ofstream(ini, std::ios::binary)
        << "[SQLConnection1]\r\nVendorLib=nenhum-fbclient.dll\r\nPassword=s3gredo\r\n";
    ASSERT_TRUE(mig::test::setFileAccess(ini, true));
    const std::vector<std::string> warnings = mig::Settings::fromFile(ini).warnings;
    ASSERT_EQ(warnings.size(), 1u);

    BoxCapture boxes;
    TForm1 form([ini] { return mig::Settings::fromFile(ini); });
    form.show();
    ASSERT_EQ(boxes.shown.size(), 1u);
    const std::string& text = boxes.shown[0].text;
    EXPECT_EQ(boxes.shown[0].kind, TForm1::MessageKind::Plain);
    EXPECT_EQ(text.rfind("Erro: Cannot load the Firebird client library", 0), 0u) << text;
    EXPECT_TRUE(text.ends_with("\n\n" + warnings[0])) << text;
    EXPECT_EQ(text.find("s3gredo"), std::string::npos) << text;
    EXPECT_TRUE(IsWindowVisible(form.handle()));

    form.runRow(0);  // shown once only
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text.find(warnings[0]), std::string::npos) << boxes.shown[1].text;
}

// A log-off or a shutdown while a job runs is refused, so that the job ends and saves its rows;
// once it has returned the session may end, and its end closes the window.
TEST(Win32Window, TheEndOfTheSessionWaitsForARunningJob) {
    BoxCapture boxes;
    Form form;
    form.show();
    std::vector<LRESULT> answersDuring;
    form.job = [&](mig::Progress& progress, mig::MessagePump& pump) {
        progress.setMaximum(2);
        for (int row = 0; row < 2; ++row) {
            answersDuring.push_back(
                SendMessageW(form.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF));
            progress.advance();
            pump.processMessages();
        }
    };
    form.runRow(1);
    EXPECT_EQ(answersDuring, std::vector<LRESULT>(2, FALSE));
    EXPECT_EQ(form.gauge(1).percentDone(), 100);
    EXPECT_FALSE(form.closed());
    EXPECT_EQ(SendMessageW(form.handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    SendMessageW(form.handle(), WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);  // called off
    EXPECT_FALSE(form.closed());
    SendMessageW(form.handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_TRUE(form.closed());
    EXPECT_EQ(boxes.shown.size(), 1u);  // the connection at show; none for the run
}

// The session ends after all while a job runs (the operator chose to end it): the job goes on to
// its end, its error goes to no box that nobody would close, and the window closes then.
TEST(Win32Window, AnEndOfTheSessionDuringARunClosesTheWindowAfterIt) {
    BoxCapture boxes;
    Form form;
    form.show();
    bool closedDuringRun = false;
    form.job = [&](mig::Progress& progress, mig::MessagePump& pump) {
        progress.setMaximum(2);
        PostMessageW(form.handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        for (int row = 0; row < 2; ++row) {
            progress.advance();
            pump.processMessages();
            closedDuringRun = closedDuringRun || form.closed();
        }
        throw mig::DataError("Key violation");
    };
    form.runRow(3);
    EXPECT_FALSE(closedDuringRun);
    EXPECT_EQ(form.gauge(3).percentDone(), 100);
    EXPECT_TRUE(form.closed());
    EXPECT_EQ(boxes.shown.size(), 1u) << boxes.shown.back().text;
}

// The end of the session while one of the window's own message boxes is up (the connection's at
// start, a job's error): the box closes as its OK would, and so does the window.
TForm1* formToEnd = nullptr;
bool boxStayedOpen = false;

BOOL CALLBACK closeBox(HWND hwnd, LPARAM) {
    wchar_t name[16] = {};
    GetClassNameW(hwnd, name, 16);
    if (std::wstring(name) == L"#32770") {
        boxStayedOpen = true;
        SendMessageW(hwnd, WM_COMMAND, IDOK, 0);
    }
    return TRUE;
}

TEST(Win32Window, TheEndOfTheSessionClosesAnOpenMessageBox) {
    for (const bool atShow : {true, false}) {
        SCOPED_TRACE(atShow ? "the connection's box at start" : "a job's error box");
        // A window that an earlier test closed left its WM_QUIT, which would end a box at once.
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        Form form;
        formToEnd = &form;
        boxStayedOpen = false;
        if (!atShow) {
            const BoxCapture quiet;
            form.show();
            form.job = [](mig::Progress&, mig::MessagePump&) {
                throw mig::DataError("Key violation");
            };
        }
        // The boxes are real here: the end of the session comes in through their own loop, and
        // a box still up long after is closed by the test, which then fails.
        const UINT_PTR end = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            SendMessageW(formToEnd->handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        });
        const UINT_PTR watchdog = SetTimer(nullptr, 0, 20000, [](HWND, UINT, UINT_PTR id, DWORD) {
            KillTimer(nullptr, id);
            EnumThreadWindows(GetCurrentThreadId(), &closeBox, 0);
        });
        if (atShow)
            form.show();
        else
            form.runRow(0);
        KillTimer(nullptr, end);
        KillTimer(nullptr, watchdog);
        EXPECT_FALSE(boxStayedOpen);
        EXPECT_TRUE(form.terminationRequested());
        EXPECT_TRUE(form.closed());
        formToEnd = nullptr;
    }
}

TEST(Win32Window, ARunDisablesTheButtonsAndACloseWaitsForIt) {
    BoxCapture boxes;
    Form form;
    form.show();
    std::vector<bool> enabledDuring;
    form.job = [&](mig::Progress& progress, mig::MessagePump& pump) {
        progress.setMaximum(4);
        for (int row = 0; row < 4; ++row) {
            if (row == 1) PostMessageW(form.handle(), WM_CLOSE, 0, 0);
            progress.advance();
            pump.processMessages();
            enabledDuring.push_back(IsWindowEnabled(form.button(2)) != 0);
            EXPECT_FALSE(form.closed()) << "closed during the run, at row " << row;
        }
    };
    form.runRow(2);
    EXPECT_EQ(enabledDuring, std::vector<bool>(4, false));
    EXPECT_EQ(form.gauge(2).percentDone(), 100);
    EXPECT_TRUE(form.closed()) << "the close asked for during the run was not carried out";
    EXPECT_TRUE(boxes.shown.size() == 1u);  // the connection at show; none for the run
}

TEST(Win32Window, AFailedRunShowsTheMessageWithAFullStop) {
    BoxCapture boxes;
    Form form;
    form.show();
    for (const char* message : {"tabela travada", "tabela travada."}) {
        form.job = [&](mig::Progress&, mig::MessagePump&) { throw mig::DataError(message); };
        form.runRow(0);
        EXPECT_EQ(boxes.shown.back().kind, TForm1::MessageKind::Error);
        EXPECT_EQ(boxes.shown.back().text, "tabela travada.");
        EXPECT_TRUE(IsWindowEnabled(form.button(0)));
    }
}

// In Portuguese the error box reads in Portuguese, accents and all.
TEST(Win32Window, TheErrorBoxReadsInPortuguese) {
    struct InPortuguese {
        InPortuguese() { base::setLanguage(base::Language::Portuguese); }
        ~InPortuguese() { base::setLanguage(base::Language::English); }
    } inPortuguese;
    BoxCapture boxes;
    Form form;
    form.show();
    form.job = [](mig::Progress&, mig::MessagePump&) {
        throw mig::DataError(base::format(msg::AnotherJobRunning));
    };
    form.runRow(0);
    ASSERT_FALSE(boxes.shown.empty());
    EXPECT_EQ(boxes.shown.back().kind, TForm1::MessageKind::Error);
    EXPECT_EQ(
        boxes.shown.back().text,
        "Outra tarefa ainda est\xC3\xA1 em execu\xC3\xA7\xC3\xA3o; aguarde o t\xC3\xA9rmino.");
    form.job = [](mig::Progress&, mig::MessagePump&) { throw 42; };
    form.runRow(0);
    EXPECT_EQ(boxes.shown.back().text, "falha desconhecida.");
}

TEST(Win32Window, TheGaugeIsDrawnBlackOnWhiteWithItsPercentage) {
    constexpr int kW = 369, kH = 25;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kW, kH);
    HGDIOBJ old = SelectObject(dc, bitmap);
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
    const RECT outer{0, 0, kW, kH};
    TGauge::paint(dc, outer, 25, font);
    const int fill = (kW - 2) * 25 / 100;  // 91 pixels inside the border
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    EXPECT_EQ(GetPixel(dc, 0, 12), black) << "border";
    EXPECT_EQ(GetPixel(dc, kW - 1, 12), black) << "border";
    EXPECT_EQ(GetPixel(dc, 100, 0), black) << "border";
    EXPECT_EQ(GetPixel(dc, fill, 3), black) << "last filled column";
    EXPECT_EQ(GetPixel(dc, fill + 1, 3), white) << "first empty column";
    EXPECT_EQ(GetPixel(dc, kW - 2, kH - 2), white);
    // "25%" in black around the middle of the white part.
    int inked = 0;
    for (int x = kW / 2 - 20; x < kW / 2 + 20; ++x)
        for (int y = 4; y < kH - 4; ++y) inked += GetPixel(dc, x, y) == black ? 1 : 0;
    EXPECT_GT(inked, 10) << "no percentage drawn";

    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteObject(font);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

// The window on the screen as the operator sees it, gauge 3 at 42%: the pixels where the
// layout puts the controls. With MIGRACAO_SCREENSHOT=FILE.bmp the picture is kept.
TEST(Win32Window, TheScreenShowsTheLayout) {
    BoxCapture boxes;
    Form form;
    form.show();
    form.gauge(2).setMaximum(100);
    for (int i = 0; i < 42; ++i) form.gauge(2).advance();
    SetForegroundWindow(form.handle());
    RedrawWindow(form.handle(), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    GdiFlush();

    RECT outer;
    GetWindowRect(form.handle(), &outer);
    POINT origin{0, 0};
    ClientToScreen(form.handle(), &origin);
    const int w = outer.right - outer.left, h = outer.bottom - outer.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, w, h, screen, outer.left, outer.top, SRCCOPY);
    // Client coordinates in the picture.
    const int ox = origin.x - outer.left, oy = origin.y - outer.top;
    const auto at = [&](int x, int y) { return GetPixel(dc, ox + x, oy + y); };
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    EXPECT_EQ(at(10, 10), face) << "the form's background";
    for (int row = 0; row < 7; ++row) {
        SCOPED_TRACE(row);
        const int top = 16 + 32 * row;
        EXPECT_EQ(at(168, top + 12), black) << "gauge border, left";
        EXPECT_EQ(at(168 + 368, top + 12), black) << "gauge border, right";
        EXPECT_EQ(at(168 + 200, top), black) << "gauge border, top";
        EXPECT_EQ(at(167, top + 12), face) << "left of the gauge";
        EXPECT_EQ(at(168 + 369, top + 12), face) << "right of the gauge";
        EXPECT_EQ(at(168 + 360, top + 3), white) << "empty part of the bar";
        EXPECT_NE(at(24 + 60, top + 2), white) << "the button";
        EXPECT_EQ(at(24 + 60, top + 28), face) << "between the rows";
    }
    const int fill = 367 * 42 / 100;
    EXPECT_EQ(at(169 + fill - 1, 80 + 3), black) << "gauge 3 filled to 42%";
    EXPECT_EQ(at(169 + fill + 1, 80 + 3), white) << "gauge 3 empty past 42%";

    if (const char* file = std::getenv("MIGRACAO_SCREENSHOT"); file != nullptr && *file != '\0') {
        BITMAPINFOHEADER info{};
        info.biSize = sizeof info;
        info.biWidth = w;
        info.biHeight = h;
        info.biPlanes = 1;
        info.biBitCount = 24;
        info.biCompression = BI_RGB;
        const int stride = (w * 3 + 3) & ~3;
        std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h));
        SelectObject(dc, old);
        GetDIBits(dc, bitmap, 0, static_cast<UINT>(h), pixels.data(),
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
        BITMAPFILEHEADER head{};
        head.bfType = 0x4D42;
        head.bfOffBits = sizeof head + sizeof info;
        head.bfSize = static_cast<DWORD>(head.bfOffBits + pixels.size());
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(&head), sizeof head);
        out.write(reinterpret_cast<const char*>(&info), sizeof info);
        out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    } else {
        SelectObject(dc, old);
    }
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

}  // namespace
