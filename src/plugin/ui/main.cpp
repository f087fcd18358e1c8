// Hatch: the 7z plug-in program. A file named on the command line (as a file manager's "Open
// With" gives it) is listed at once.
#include "common/pipeline.h"
#include "platform/platform.h"
#include "sevenzip/library.h"
#include "plugin/ui/form1.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>


int main(int argc, char** argv) {
    common::returnLargeBuffersWhenFreed();
    if (platform::answerHelpOrVersion(argc, argv, "hatch",
                                      "usage: hatch [ARCHIVE]\n  The 7z window of Bramble; ARCHIVE is listed at once "
                                      "(hatch-cli is its terminal front).\n  hatch --help | --version\n"))
        return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Bramble 7ZIP"));
    try {
        hatch::ui::TForm1 form;
        form.show();
        const QStringList arguments = QApplication::arguments();
        if (arguments.size() > 1) {
            const QString archive = arguments.at(1);
            QTimer::singleShot(0, &form, [&form, archive] { form.openArchive(archive); });
        }
        return QApplication::exec();
    } catch (const hatch::LibraryLoadError& e) {
        QMessageBox::critical(nullptr, QStringLiteral("Bramble 7ZIP"), QString::fromUtf8(e.what()));
        return 1;
    }
}
