#include "app/WindowController.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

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
        return std::string("falha desconhecida");
    }
}

// Length of the UTF-8 sequence that starts at text[i], or 0 when none does (a stray byte, an
// overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t utf8SequenceAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

// Joins the parts of a box's text: a blank line between the failure and the warnings.
void appendParagraph(std::string& text, const std::string& paragraph) {
    if (paragraph.empty()) return;
    if (!text.empty()) text += "\n\n";
    text += paragraph;
}

}  // namespace

std::string displayText(const std::string& message) {
    for (std::size_t i = 0; i < message.size();) {
        const std::size_t length = utf8SequenceAt(message, i);
        if (length == 0) {
            std::string latin1;
            for (const char c : message) {
                const auto b = static_cast<unsigned char>(c);
                if (b < 0x80) {
                    latin1 += c;
                } else {
                    latin1 += static_cast<char>(0xC0 | (b >> 6));
                    latin1 += static_cast<char>(0x80 | (b & 0x3F));
                }
            }
            return latin1;
        }
        i += length;
    }
    return message;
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
        text = "Erro: " + displayText(e.what());
    } catch (...) {
        text = "Erro: falha desconhecida ao conectar";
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
