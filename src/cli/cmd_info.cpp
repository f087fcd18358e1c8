// bramble-cli info: the fields of the archive information window.
#include "cli/own_format.h"

#include <iostream>

namespace cli {

// Takes its own copy and strips every trailing CR and LF, so "Yes\r\n" becomes "Yes". Line breaks
// inside the text stay, and an empty text is returned as it is. Used for the password field, which
// would otherwise put a blank line in the output.
static std::string withoutLineBreak(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

int cmdInfo(const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (!engine) {
        // The window has no information window for these kinds either.
        std::cerr << "bramble-cli: info is available for KEL and DUN archives only\n";
        return kExitFailed;
    }
    common::WindowModel window;
    window.SetupduN();
    // Opening the archive fills window.info, which is all that is printed below. The window is set
    // up before this call, and on failure nothing reaches standard output.
    if (!engine->OpenArchive(path, window, ui)) return kExitFailed;
    const auto& info = window.info;
    std::cout << info.caption << '\n'
              << "Files          " << info.lbFile << '\n'
              << "Size           " << info.lbSize << '\n'
              << "Packed size    " << info.lbSizePack << '\n'
              << "VAV            " << info.lbVAV << '\n'
              << "Ratio          " << info.lbRatio << '\n'
              << "Password       " << withoutLineBreak(info.lbPass) << '\n'
              << "Comment        " << info.lbCom << '\n'
              << "Saving         : " << info.lbPer << '\n';
    // Reaching the end is not enough for success: a failure counted by the terminal during opening
    // still gives the failed status.
    return statusOf(true, ui);
}

} // namespace cli
