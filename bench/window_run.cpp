// The clients job pressed in the window, offscreen: the same run as `migracao-cli clientes`,
// with the gauge and the event pump of the window.
//   window_run CONFIG_FILE
// Prints one line: "seconds=S" (the press, from click to return; not the connection).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/UntPrincipal.h"
#include "data/Settings.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONFIG_FILE\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const std::filesystem::path config = argv[1];
    bool failed = false;
    TForm1::messageBox = [&failed](TForm1::MessageKind, const QString&, const QString& text) {
        std::fprintf(stderr, "window_run: %s\n", text.toLocal8Bit().constData());
        failed = true;
    };
    TForm1 form([config] { return mig::Settings::load(config, config.parent_path()); });
    form.show();
    QApplication::processEvents();
    if (failed) return 1;
    const auto start = std::chrono::steady_clock::now();
    form.Button3->click();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) return 1;
    std::printf("seconds=%.4f gauge=%s\n", seconds, form.Gauge3->text().toLocal8Bit().constData());
    return 0;
}
