// The UI tests' main: GoogleTest with the UI toolkit's application object, made only when tests run (not
// when CTest lists them). NORV_UI_QPA names the platform plugin: unless given, the offscreen one with the
// screens of offscreen-screens.json (a 1920 x 1080 primary screen and a 1000 x 600 one at 150 % to its right,
// which is 1500 x 900 physical pixels). The window draws with the software scene graph, as in the programs.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "quick_access/ui/quick_access_window.hpp"
#include "ui/ui_fixture.hpp"

namespace {

class ApplicationEnvironment : public testing::Environment {
  public:
    ApplicationEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}

    void SetUp() override {
        char const* platform = std::getenv("NORV_UI_QPA");
        setenv("QT_QPA_PLATFORM",
               platform != nullptr ? platform : "offscreen:configfile=" NORV_UI_OFFSCREEN_SCREENS, 1);
        // The programs' renderer, so that what the tests see is what the user sees.
        norv::quick_access::select_software_renderer();
        application_ = std::make_unique<QApplication>(argc_, argv_);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        norv::testing_ui::release_engine();
        application_.reset();
    }

  private:
    int argc_;
    char** argv_;
    std::unique_ptr<QApplication> application_;
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment(argc, argv));
    return RUN_ALL_TESTS();
}
