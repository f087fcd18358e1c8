// Hatch: the 7z plug-in program. It takes no arguments.
#include "platform/platform.h"
#include "plugin/library.h"
#include "plugin/ui/form1.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // Answered before Qt starts, so they work without a display.
    if (argc == 2 && std::string_view(argv[1]) == "--help") {
        std::fputs("usage: hatch\n  The 7z window of Bramble; it takes no arguments (hatch-cli is its terminal front).\n"
                   "  hatch --help | --version\n",
                   stdout);
        return 0;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("%s\n", platform::versionLine("hatch").c_str());
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bramble 7ZIP"));
    try {
        hatch::ui::TForm1 form;
        form.show();
        return QApplication::exec();
    } catch (const hatch::LibraryLoadError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Bramble 7ZIP"), QString::fromUtf8(e.what()));
        return 1;
    }
}
