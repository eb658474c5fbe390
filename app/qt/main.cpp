// The program: the application object, the main window Form1 and the event loop. Takes no
// arguments.
#include <QApplication>
#include <filesystem>
#include <optional>

#include "app/qt/EventDispatcher.h"
#include "app/qt/MainWindow.h"
#include "app/qt/TerminationSignals.h"
#include "run/ExecutablePath.h"
#include "run/ProgramLanguage.h"

int main(int argc, char* argv[]) {
    mig::startInUserLanguage();
    chooseEventDispatcher();
    QApplication app(argc, argv);
    // migracao.ini is read when the window is first shown; a failure to read it is shown
    // there as "Erro: " and its message, and the window comes up all the same.
    const std::filesystem::path dir = mig::executablePath(argv[0]).parent_path();
    TForm1 form1([dir] { return mig::loadSettingsAndLanguage(std::nullopt, dir); });
    // Before the first connection loads the client library, which keeps these handlers.
    const TerminationSignals terminationSignals([&form1] { form1.requestTermination(); });
    form1.show();
    // A request to end that came while the connection's message was up: the window never
    // showed, so no window's close ends the loop.
    if (form1.terminationRequested()) return 0;
    return QApplication::exec();
}
