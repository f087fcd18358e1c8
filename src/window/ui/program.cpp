/*
 * Runs the program from command line to exit status: it answers help or version, creates the Qt
 * application and main window, and lets the window act on its arguments. The window is shown and
 * the event loop entered unless the load step ends the program. Both of those ways out remove the
 * working folder.
 */
#include "window/ui/program.h"

#include "platform/platform.h"
#include "window/ui/frm_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace window {

namespace {
constexpr const char* kHelp =
    "usage: bramble [SWITCH PATH]\n"
    "  Without arguments the window opens empty. The desktop starts it with one switch and a path:\n"
    "  /U PATH  open a KEL archive        /O PATH  open a DUN archive\n"
    "  /G PATH  open a RAR archive        /F, /H, /I, /J PATH  open a ZIP, GZIP, TGZ or TAR archive\n"
    "  /A PATH  add to a new KEL archive  /B PATH  add to a new DUN archive\n"
    "  /E PATH  extract a KEL archive     /C PATH  extract a DUN archive\n"
    "  bramble --help | --version\n";
} // namespace

int runProgram(int argc, char** argv, const std::function<void(frmMain&)>& beforeLoad) {
    // Answered before QApplication exists, so no display is needed.
    if (platform::answerHelpOrVersion(argc, argv, "bramble", kHelp)) return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bramble"));
    QElapsedTimer clock;
    clock.start();

    std::vector<std::string> arguments;
    // QApplication has already taken out the options it recognises and lowered argc, so only the
    // remaining arguments are joined.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

    frmMain main(makeEngines(), std::make_unique<ProgramLayers>());
    if (beforeLoad) beforeLoad(main);
    const auto outcome = main.load(joinArguments(arguments));
    const qint64 loaded = clock.elapsed();
    if (outcome == SwitchOutcome::EndProgram) {
        platform::removeWorkingFolder();
        return 0;
    }
    // Sized before centring, which needs the final size: an 800x600 window on a 1920x1040 area at
    // the origin moves to 560,220.
    main.adjustSize();
    if (QScreen* screen = QApplication::primaryScreen())
        main.move(screen->availableGeometry().center() - main.rect().center());
    main.show();
    if (const char* t = std::getenv("BRAMBLE_TIMING"); t && *t == '1') {
        // Pending events and a forced repaint come first, so the second time includes drawing the
        // rows.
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

} // namespace window
