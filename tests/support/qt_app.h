#pragma once
// The one QApplication of a Qt test binary, made on first use (before the first widget).
#include <QApplication>

namespace testing_support {

inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "bramble_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

} // namespace testing_support
