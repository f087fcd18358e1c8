// Hatch: the 7z plug-in program. It takes no arguments.
#include "platform/platform.h"
#include "plugin/library.h"
#include "plugin/ui/form1.h"

#include <QApplication>
#include <QMessageBox>


int main(int argc, char** argv) {
    // Help and version requests are answered before the QApplication exists, so they need no
    // display.
    if (platform::answerHelpOrVersion(argc, argv, "hatch",
                                      "usage: hatch\n  The 7z window of Bramble; it takes no arguments (hatch-cli "
                                      "is its terminal front).\n  hatch --help | --version\n"))
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bramble 7ZIP"));
    try {
        // The form's constructor throws when the 7-Zip library cannot be bound. Built inside the
        // try, it ends in a message box and exit code 1 instead of a terminated process.
        hatch::ui::TForm1 form;
        form.show();
        return QApplication::exec();
    } catch (const hatch::LibraryLoadError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Bramble 7ZIP"), QString::fromUtf8(e.what()));
        return 1;
    }
}
