#pragma once
// Review aids: BRAMBLE_SCREENSHOT=<file.png> saves a picture of one window after
// BRAMBLE_SCREENSHOT_DELAY milliseconds (default 800) and ends the program;
// BRAMBLE_SCREENSHOT_WINDOW names the window: main (default), kel, dun, info, viewer, picture,
// busy, password, comment, about, options (the Configuration window), skin (the skin chooser),
// scan (the main window after a virus scan), scan-window, scan-external, msi (the MSI extractor,
// BRAMBLE_SCREENSHOT_MSI names a package), or screen (the whole
// screen with every window shown).
// BRAMBLE_SCREENSHOT_SKIN="style|button colour|hover colour" stores a skin first.
// BRAMBLE_TIMING=1 prints how long opening and showing took.
namespace window {

class frmMain;

/// Arms the screenshot timer when asked for; true when it was armed.
bool armScreenshot(frmMain& main);

} // namespace window
