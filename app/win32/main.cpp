// The program on Windows: the main window Form1 and the message loop. Takes no arguments.
#include <windows.h>

#include <filesystem>
#include <optional>

#include "app/win32/MainWindow.h"
#include "run/ExecutablePath.h"
#include "run/ProgramLanguage.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    mig::startInUserLanguage();
    // migracao.ini is read when the window is first shown; a failure to read it is shown there
    // as "Erro: " and its message, and the window comes up all the same.
    const std::filesystem::path dir = mig::executablePath(nullptr).parent_path();
    TForm1 form1([dir] { return mig::loadSettingsAndLanguage(std::nullopt, dir); });
    form1.show();
    // The session ended while the connection's message was up: the window never showed.
    if (form1.terminationRequested()) return 0;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (form1.closed() || !IsDialogMessageW(form1.handle(), &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return 0;
}
