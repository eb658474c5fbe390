// One QApplication for the whole test program, on the offscreen platform unless the caller
// chose another (QT_QPA_PLATFORM=xcb under Xvfb, to watch).
#include <gtest/gtest.h>
#include <QApplication>
#include <QtGlobal>
#include <memory>

#include "app/qt/EventDispatcher.h"

namespace {

class QtEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
        chooseEventDispatcher();  // the window's own
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[10] = "tests_app";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace
