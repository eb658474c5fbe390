// Drives the Win32 window of migracao.exe from outside, as an operator would: a click on a job's
// button, the gauge watched on the screen, a screenshot, the text of a message box.
//   window-driver press CAPTION            clicks the button with that caption
//   window-driver wait-gauge ROW SECONDS   waits until gauge ROW (1-7) is full on the screen and
//                                          the buttons take presses again
//   window-driver shot FILE                the window as the screen shows it, as a 24-bit BMP
//   window-driver box SECONDS              waits for a message box, prints its caption and text
//                                          (UTF-8) and presses its OK
//   window-driver close SECONDS            asks the window to close and waits until it is gone
// Exit status 0 when done, 1 with the reason on the standard error otherwise. A test tool.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kFormClass = L"MigracaoTForm1";
constexpr DWORD kPollMillis = 50;

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

int fail(const std::string& why) {
    std::fprintf(stderr, "window-driver: %s\n", why.c_str());
    return 1;
}

std::wstring textOf(HWND hwnd) {
    wchar_t buffer[1024] = {};
    GetWindowTextW(hwnd, buffer, 1024);
    return buffer;
}

std::wstring classOf(HWND hwnd) {
    wchar_t buffer[128] = {};
    GetClassNameW(hwnd, buffer, 128);
    return buffer;
}

// Waits until check() gives true or the seconds are up.
template <typename Check>
bool waitFor(double seconds, Check check) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds * 1000);
    for (;;) {
        if (check()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(kPollMillis);
    }
}

HWND form() {
    return FindWindowW(kFormClass, nullptr);
}

std::vector<HWND> children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND buttonWithCaption(HWND parent, const std::wstring& caption) {
    for (HWND child : children(parent))
        if (_wcsicmp(classOf(child).c_str(), L"Button") == 0 && textOf(child) == caption)
            return child;
    return nullptr;
}

bool buttonsEnabled(HWND parent) {
    for (HWND child : children(parent))
        if (_wcsicmp(classOf(child).c_str(), L"Button") == 0 && !IsWindowEnabled(child))
            return false;
    return true;
}

// The gauges from top to bottom.
std::vector<HWND> gauges(HWND parent) {
    std::vector<HWND> found;
    for (HWND child : children(parent))
        if (_wcsicmp(classOf(child).c_str(), L"Button") != 0) found.push_back(child);
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) {
        RECT ra, rb;
        GetWindowRect(a, &ra);
        GetWindowRect(b, &rb);
        return ra.top < rb.top;
    });
    return found;
}

// A part of the screen as 32-bit pixels, top row first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels;  // 0x00RRGGBB as GetDIBits gives them
    COLORREF at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)] &
               0xFFFFFF;
    }
};

Picture capture(const RECT& r) {
    Picture p;
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, p.width, p.height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    BitBlt(dc, 0, 0, p.width, p.height, screen, r.left, r.top, SRCCOPY);
    SelectObject(dc, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = p.width;
    info.biHeight = -p.height;  // top row first
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    p.pixels.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(p.height), p.pixels.data(),
              reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return p;
}

// How full a gauge looks on the screen, in percent: the black run from the left along the first
// row inside its border (the percentage's text is drawn in the middle rows, away from it).
int shownPercent(HWND gauge) {
    RECT r;
    GetWindowRect(gauge, &r);
    const Picture p = capture(r);
    const int inner = p.width - 2;
    if (inner <= 0 || p.height < 3) return -1;
    int filled = 0;
    while (filled < inner && p.at(1 + filled, 1) == 0) ++filled;
    // Every pixel past the black run is white, or the picture is not a gauge.
    for (int x = 1 + filled; x < p.width - 1; ++x)
        if (p.at(x, 1) != 0xFFFFFF) return -1;
    return filled * 100 / inner;
}

int press(const std::wstring& caption) {
    HWND button = nullptr;
    if (!waitFor(60, [&] {
            HWND f = form();
            button = f ? buttonWithCaption(f, caption) : nullptr;
            return button && IsWindowVisible(button) && IsWindowEnabled(button);
        }))
        return fail("no window with an enabled button " + utf8(caption) + " came up");
    // The window takes the click once it waits for input (its start is done).
    DWORD processId = 0;
    GetWindowThreadProcessId(form(), &processId);
    if (HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId)) {
        WaitForInputIdle(process, 60000);
        CloseHandle(process);
    }
    // The button's own click (its mouse button down and up, then its command to the window),
    // queued to the window's thread: a click made of mouse input passes through the X server
    // and the window manager, and on a busy machine one now and then never reached the button.
    SetForegroundWindow(form());
    if (!PostMessageW(button, BM_CLICK, 0, 0)) return fail("the click was not taken");
    return 0;
}

int waitGauge(int row, double seconds) {
    int last = -1;
    const bool full = waitFor(seconds, [&] {
        HWND f = form();
        if (!f) return false;
        const std::vector<HWND> all = gauges(f);
        if (row < 1 || row > static_cast<int>(all.size())) return false;
        last = shownPercent(all[static_cast<std::size_t>(row - 1)]);
        return last == 100 && buttonsEnabled(f);
    });
    if (!full)
        return fail("gauge " + std::to_string(row) +
                    " did not reach 100% (last seen: " + std::to_string(last) + "%)");
    std::printf("gauge %d: 100%%\n", row);
    return 0;
}

int shot(const std::wstring& file) {
    HWND f = form();
    if (!f) return fail("no window");
    RedrawWindow(f, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(200);
    RECT r;
    GetWindowRect(f, &r);
    const Picture p = capture(r);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = p.width;
    info.biHeight = p.height;  // bottom row first, as BMP files have them
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const int stride = (p.width * 3 + 3) & ~3;
    std::vector<char> rows(static_cast<std::size_t>(stride) * static_cast<std::size_t>(p.height));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const COLORREF c = p.at(x, p.height - 1 - y);
            char* px = &rows[static_cast<std::size_t>(y * stride + x * 3)];
            px[0] = static_cast<char>(c & 0xFF);  // blue, green, red
            px[1] = static_cast<char>((c >> 8) & 0xFF);
            px[2] = static_cast<char>((c >> 16) & 0xFF);
        }
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = static_cast<DWORD>(head.bfOffBits + rows.size());
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    return out ? 0 : fail("cannot write " + utf8(file));
}

// A message box: a dialog window (#32770) of the window's process.
HWND messageBox() {
    HWND f = form();
    if (!f) return nullptr;
    DWORD process = 0;
    GetWindowThreadProcessId(f, &process);
    struct Search {
        DWORD process;
        HWND found;
    } search{process, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM data) {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == s->process && classOf(hwnd) == L"#32770" && IsWindowVisible(hwnd)) {
                s->found = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int box(double seconds) {
    HWND b = nullptr;
    if (!waitFor(seconds, [&] { return (b = messageBox()) != nullptr; }))
        return fail("no message box came up");
    const std::string text = utf8(textOf(GetDlgItem(b, 0xFFFF)));  // the box's static text
    std::printf("%s\n%s\n", utf8(textOf(b)).c_str(), text.c_str());
    std::fflush(stdout);
    PostMessageW(b, WM_COMMAND, IDOK, 0);
    if (!waitFor(seconds, [&] { return !IsWindow(b); })) return fail("the box did not close");
    return 0;
}

int close(double seconds) {
    HWND f = form();
    if (!f) return fail("no window");
    PostMessageW(f, WM_CLOSE, 0, 0);
    if (!waitFor(seconds, [] { return form() == nullptr; })) return fail("the window stayed");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"press" && argc == 3) return press(argv[2]);
    if (command == L"wait-gauge" && argc == 4)
        return waitGauge(_wtoi(argv[2]), std::wcstod(argv[3], nullptr));
    if (command == L"shot" && argc == 3) return shot(argv[2]);
    if (command == L"box" && argc == 3) return box(std::wcstod(argv[2], nullptr));
    if (command == L"close" && argc == 3) return close(std::wcstod(argv[2], nullptr));
    std::fprintf(stderr,
                 "usage: window-driver press CAPTION | wait-gauge ROW SECONDS | shot FILE | "
                 "box SECONDS | close SECONDS\n");
    return 2;
}
