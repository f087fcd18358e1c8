/*
 * Gives window tests one shared QApplication and, for each test, a new main window whose
 * BRAMBLE_HOME lies in that test's own temporary folder.
 */
#pragma once
// The application object and a main window over the real engines, for the offscreen window tests.
#include "window/ui/frm_main.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "support/test_support.h"
#include "support/text_fit.h"

namespace window_tests {

inline QApplication& app() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so all three are
    // static like the object.
    static int argc = 1;
    static char name[] = "window_ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app();
        ::setenv("BRAMBLE_HOME", (dir.path() / "home").c_str(), 1);
        main = std::make_unique<window::frmMain>(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    }
    void TearDown() override {
        // The window goes while BRAMBLE_HOME is still set.
        main.reset();
        ::unsetenv("BRAMBLE_HOME");
    }
    testing_support::TempDir dir;
    std::unique_ptr<window::frmMain> main;
};

} // namespace window_tests

