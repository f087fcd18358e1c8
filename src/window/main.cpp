// bramble: the archive window. The command line is one switch and one path (see startup.h).
#include "platform/platform.h"
#include "window/frm_main.h"
#include "window/screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bramble"));
    QElapsedTimer clock;
    clock.start();

    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's own name.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    window::frmMain main(window::makeEngines(), std::make_unique<window::ProgramLayers>());
    window::armScreenshot(main);
    const auto outcome = main.load(window::joinArguments(arguments));
    const qint64 loaded = clock.elapsed();
    // This path returns before the event loop starts, so it has to remove the working folder
    // itself; the normal path does so after `exec`.
    if (outcome == window::SwitchOutcome::EndProgram) {
        platform::removeWorkingFolder();
        return 0;
    }
    // Sizes the window before the move, since centring reads `main.rect()`.
    main.adjustSize();
    if (QScreen* screen = QApplication::primaryScreen())
        main.move(screen->availableGeometry().center() - main.rect().center());
    main.show();
    // Only the first character is tested, so "1" and "10" both switch the timing on.
    if (const char* t = std::getenv("BRAMBLE_TIMING"); t && *t == '1') {
        // Handles the pending events and paints the list at once, so that the second clock reading
        // includes the drawing.
        QApplication::processEvents();
        main.lvList->viewport()->repaint();
        std::fprintf(stderr, "timing: load and list %lld ms, shown with icons %lld ms, %zu rows\n",
                     static_cast<long long>(loaded), static_cast<long long>(clock.elapsed()),
                     main.model().rows.size());
    }
    const int status = QApplication::exec();
    platform::removeWorkingFolder();
    return status;
}
