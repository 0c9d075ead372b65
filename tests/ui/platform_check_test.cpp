// The check that the UI toolkit's platform can start, made as the programs make it: before any application
// object of the toolkit exists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quick_access/ui/platform_check.hpp"

namespace norv::quick_access {
namespace {

// A display number that no X server serves here.
std::string dead_display() {
    // Scans upward from 917 for the first number without an X socket in /tmp/.X11-unix; a
    // connection to that display must then fail.
    for (int number = 917;; ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return ":" + std::to_string(number);
        }
    }
}

class PlatformCheckTest : public testing::Test {
  protected:
    // Saves DISPLAY so that the destructor can restore it, or unset it if it was absent, after a
    // test has changed it.
    PlatformCheckTest() {
        if (char const* display = std::getenv("DISPLAY")) {
            saved_display_ = display;
        }
    }
    ~PlatformCheckTest() override {
        if (saved_display_) {
            setenv("DISPLAY", saved_display_->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

    std::optional<std::string> saved_display_;
};

TEST_F(PlatformCheckTest, TheFirstEntryThatCanStartIsChosen) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // Without DISPLAY, xcb cannot start, so "xcb;offscreen" falls through to offscreen.
    unsetenv("DISPLAY");
    struct Case {
        char const* request;
        char const* chosen;
    };
    // A request is a semicolon-separated list. The first entry that can start is returned exactly
    // as written, with its case and any ":" options, and empty entries such as those in
    // ";offscreen;" are skipped.
    for (Case const& c :
         {Case{"offscreen", "offscreen"}, Case{"OffScreen", "OffScreen"},
          Case{"offscreen:size=640x480", "offscreen:size=640x480"}, Case{"nosuch;minimal", "minimal"},
          Case{"xcb;offscreen", "offscreen"}, Case{";offscreen;", "offscreen"}}) {
        auto const chosen = startable_platform(c.request, "");
        ASSERT_TRUE(chosen.has_value()) << c.request << ": " << chosen.error().message;
        EXPECT_EQ(*chosen, c.chosen) << c.request;
    }
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the check made an application object";
}

TEST_F(PlatformCheckTest, APlatformThatCannotStartIsTold) {
    std::string const dead = dead_display();
    struct Case {
        std::optional<std::string> display;
        std::string request;
        std::string message;
    };
    std::string const x_not_set =
        "the platform plugin \"xcb\" cannot start: could not connect to an X display: "
        "DISPLAY is not set";
    // Messages are compared by prefix, since the list of available plugins after "available: "
    // depends on the installation. An empty request is checked as the default platform, xcb.
    for (Case const& c : {
             Case{std::nullopt, "xcb", x_not_set},
             Case{"", "", x_not_set},  // the default platform
             Case{dead, "xcb:nocompositor",
                  "the platform plugin \"xcb\" cannot start: could not connect to the X "
                  "display \"" +
                      dead + "\""},
             Case{std::nullopt, "nosuch", "the platform plugin \"nosuch\" was not found (available: "},
             Case{std::nullopt, "nosuch;xcb",
                  "no platform of \"nosuch;xcb\" can start: the platform plugin \"nosuch\" was not found "
                  "(available: "},
         }) {
        SCOPED_TRACE(c.request);
        if (c.display) {
            setenv("DISPLAY", c.display->c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
        auto const chosen = startable_platform(c.request, "");
        ASSERT_FALSE(chosen.has_value()) << *chosen;
        EXPECT_EQ(chosen.error().message.substr(0, c.message.size()), c.message) << chosen.error().message;
    }
    unsetenv("DISPLAY");
    // The not-found message lists the plugins found, checked here for three the toolkit ships.
    std::string const listed = startable_platform("nosuch", "").error().message;
    for (char const* name : {"offscreen", "minimal", "xcb"}) {
        EXPECT_NE(listed.find(name), std::string::npos) << listed;
    }
    // When every entry fails, each entry's reason is joined after the first with "; ", so xcb's
    // own reason follows nosuch's.
    EXPECT_NE(startable_platform("nosuch;xcb", "").error().message.find("; " + x_not_set), std::string::npos);
}

// Beside the toolkit's own plugins, those in the "platforms" folder of the program's folder and in the folder
// that QT_QPA_PLATFORM_PLUGIN_PATH names; found by their metadata, not loaded.
TEST_F(PlatformCheckTest, ThePluginsAreFoundByTheirKeysWhereTheToolkitLooks) {
    // The folder is supplied by the build and holds a "platforms" folder with the fake plugin.
    // Loading that plugin aborts the process, so these checks passing also shows it was only read,
    // never loaded.
    std::string const program_folder = NORV_FAKE_PROGRAM_FOLDER;
    std::vector<std::string> const names = available_platforms("");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "offscreen"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "norvfake"), names.end());
    EXPECT_FALSE(startable_platform("norvfake", "").has_value());

    EXPECT_EQ(startable_platform("norvfake", program_folder), "norvfake");
    EXPECT_EQ(startable_platform("NorvFake:opt", program_folder), "NorvFake:opt");
    std::vector<std::string> const with_program = available_platforms(program_folder);
    EXPECT_NE(std::find(with_program.begin(), with_program.end(), "norvfake"), with_program.end());
    // The program's folder adds exactly the fake plugin to the toolkit's own list.
    EXPECT_EQ(with_program.size(), names.size() + 1);

    // The environment variable alone makes the fake plugin startable with no program folder given,
    // and it is unset afterwards so that other tests do not see it.
    setenv("QT_QPA_PLATFORM_PLUGIN_PATH", (program_folder + "/platforms").c_str(), 1);
    EXPECT_EQ(startable_platform("norvfake", ""), "norvfake");
    unsetenv("QT_QPA_PLATFORM_PLUGIN_PATH");
}

}  // namespace
}  // namespace norv::quick_access
