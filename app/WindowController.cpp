#include "app/WindowController.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "base/Messages.h"
#include "base/Utf8.h"
#include "jobs/JobList.h"
#include "run/ErrorReport.h"

namespace mig::form {

namespace {

// Runs a press's job: what it threw, as the text the window shows (nothing when it succeeded).
template <typename Run>
std::optional<std::string> failureOf(Run&& run) {
    try {
        run();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return base::format(msg::UnknownFailure);
    }
}

// Joins the parts of a box's text: a blank line between the failure and the warnings.
void appendParagraph(std::string& text, const std::string& paragraph) {
    if (paragraph.empty()) return;
    if (!text.empty()) text += "\n\n";
    text += paragraph;
}

}  // namespace

std::string displayText(const std::string& message) {
    return base::isUtf8(message) ? message : base::latin1ToUtf8(message);
}

// The one place where a run lets the window's waiting events through at the end of a row.
class WindowController::RowPass final : public MessagePump {
  public:
    explicit RowPass(WindowView& view) : view_(view) {}
    void processMessages() override { view_.processEvents(); }

  private:
    WindowView& view_;
};

WindowController::WindowController(WindowView& view, SettingsLoader loadSettings)
    : view_(view), loadSettings_(std::move(loadSettings)) {}

WindowController::~WindowController() = default;

Session& WindowController::session() {
    if (!session_) {
        session_ = std::make_unique<Session>(loadSettings_());
        for (const std::string& warning : session_->settings().warnings)
            pendingWarnings_.push_back(displayText(warning));
    }
    return *session_;
}

std::string WindowController::takeWarnings() {
    std::string text;
    for (const std::string& warning : pendingWarnings_) {
        if (!text.empty()) text += '\n';
        text += warning;
    }
    pendingWarnings_.clear();
    return text;
}

void WindowController::connectAtShow() {
    std::string text;
    try {
        view_.connectSession();
    } catch (const std::exception& e) {
        text = base::format(msg::ErrorBoxPrefix, {{"message", displayText(e.what())}});
    } catch (...) {
        text = base::format(msg::ErrorBoxPrefix,
                            {{"message", base::format(msg::UnknownFailureConnecting)}});
    }
    // A setting that was ignored (a Password others can read) may be why the connection
    // failed: it is shown with the failure, or alone.
    appendParagraph(text, takeWarnings());
    if (!text.empty()) view_.showMessage(MessageKind::Plain, text);
}

void WindowController::press(std::size_t row) {
    // One run at a time: the run lets events through once per row, so the job buttons are
    // disabled until it returns.
    if (running_) return;
    const JobId job = jobList()[row]->id;
    running_ = true;
    view_.setJobButtonsEnabled(false);
    RowPass pump(view_);
    const std::optional<std::string> failure =
        failureOf([&] { view_.runSessionJob(job, view_.rowGauge(row), pump); });
    running_ = false;
    view_.setJobButtonsEnabled(true);
    view_.focusButton(row);  // disabling took it away

    std::string text = failure ? displayText(errorReportText(*failure)) : std::string();
    // Settings read for the first time at this press (they could not be read at start).
    appendParagraph(text, takeWarnings());
    if (terminationRequested_) {
        if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
    } else if (!text.empty()) {
        view_.showMessage(failure ? MessageKind::Error : MessageKind::Plain, text);
    }
    if (closeRequested_) {
        closeRequested_ = false;
        view_.closeWindow();
    }
}

bool WindowController::closeRequested() {
    if (!running_) return true;
    closeRequested_ = true;  // taken when the run returns, at its end or at its error
    return false;
}

void WindowController::requestTermination() {
    terminationRequested_ = true;
    view_.closeOpenMessage();
    if (running_) {
        closeRequested_ = true;
        return;
    }
    view_.closeWindow();
}

}  // namespace mig::form
