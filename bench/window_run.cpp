// The clients job pressed in the window, offscreen: the same run as `migracao-cli clientes`,
// with the gauge and the event pump of the window.
//   window_run [--glib] CONFIG_FILE     the press in the window
//   window_run --no-window CONFIG_FILE  the same job in this program without the window (no
//                                       gauge, no event pump), as migracao-cli runs it
//   window_run [--glib] --rows N        the window's own share: the press over N stand-in rows
//                                       (no database), each advancing the gauge and letting
//                                       events through as a real row does
// --glib keeps Qt's GLib event dispatcher in place of the window's own (app/qt/EventDispatcher.h).
// Prints one line: "seconds=S cpu=C ..." (the press, from click to return; not the connection;
// cpu is the processor time of the whole process, every thread, over the same span).
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "app/qt/EventDispatcher.h"
#include "app/qt/MainWindow.h"
#include "run/Session.h"
#include "settings/Settings.h"

namespace {

double processSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Wall and processor time of one call.
template <typename F>
void timed(F&& run, double& seconds, double& cpu) {
    const double cpuStart = processSeconds();
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = processSeconds() - cpuStart;
}

// The window with the database stood in for: the clients job is N rows that do nothing but
// advance the gauge and pump events.
class StandInForm : public TForm1 {
  public:
    explicit StandInForm(int rows) : TForm1(mig::Settings{}), rows_(rows) {}

  protected:
    void connectSession() override {}
    void runSessionJob(mig::JobId, mig::Progress& progress, mig::MessagePump& pump) override {
        progress.reset();
        progress.setMaximum(rows_);
        for (int row = 0; row < rows_; ++row) {
            progress.advance();
            pump.processMessages();
        }
    }

  private:
    int rows_;
};

int noWindow(const std::filesystem::path& config) {
    struct : mig::Progress {
        void setMaximum(int) override {}
        void advance() override {}
        void reset() override {}
    } progress;
    struct : mig::MessagePump {
        void processMessages() override {}
    } pump;
    try {
        mig::Session session(mig::Settings::load(config, config.parent_path()));
        session.connect();
        mig::RunSummary summary;
        double seconds = 0, cpu = 0;
        timed([&] { summary = session.runJob(mig::JobId::Clientes, progress, pump); }, seconds,
              cpu);
        std::printf("seconds=%.4f cpu=%.4f rows=%ld\n", seconds, cpu, summary.rowsRead);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window_run: %s\n", e.what());
        return 1;
    }
}

int usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s [--glib] CONFIG_FILE | --no-window CONFIG_FILE | [--glib] --rows N\n",
                 name);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    int next = 1;
    const auto option = [&](const char* name) {
        if (next < argc && std::string(argv[next]) == name) return ++next, true;
        return false;
    };
    if (option("--no-window")) return next + 1 == argc ? noWindow(argv[next]) : usage(argv[0]);
    const bool glib = option("--glib");
    int standInRows = -1;
    if (option("--rows")) {
        if (next + 1 != argc || (standInRows = std::atoi(argv[next])) <= 0) return usage(argv[0]);
    } else if (next + 1 != argc) {
        return usage(argv[0]);
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    if (!glib) chooseEventDispatcher();
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    const std::filesystem::path config = argv[next];
    bool failed = false;
    TForm1::messageBox = [&failed](TForm1::MessageKind, const QString&, const QString& text) {
        std::fprintf(stderr, "window_run: %s\n", text.toLocal8Bit().constData());
        failed = true;
    };
    std::unique_ptr<TForm1> form;
    if (standInRows > 0)
        form = std::make_unique<StandInForm>(standInRows);
    else
        form = std::make_unique<TForm1>(
            [config] { return mig::Settings::load(config, config.parent_path()); });
    form->show();
    QApplication::processEvents();
    if (failed) return 1;
    double seconds = 0, cpu = 0;
    timed([&] { form->Button3->click(); }, seconds, cpu);
    if (failed) return 1;
    std::printf("seconds=%.4f cpu=%.4f gauge=%s", seconds, cpu,
                form->Gauge3->text().toLocal8Bit().constData());
    if (standInRows > 0) std::printf(" us_per_row=%.3f", seconds * 1e6 / standInRows);
    std::printf("\n");
    return 0;
}
