// bramble-cli test: the "Test Archive" command (the trailer check) for KEL and DUN archives.
#include "cli/backends.h"
#include "cli/own_format.h"
#include "formats/helpers.h"
#include "formats/messages.h"

namespace cli {

int cmdTest(const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    if (!ownEngine(*kind)) return *kind == "RAR" ? testRar(options, ui) : testForeign(options, ui);
    if (formats::CheckCrcTrailer(path)) {
        ui.showMessage(common::MessageKind::Information, formats::msg::kTitleBramble, formats::msg::kTestOk);
        return statusOf(true, ui);
    }
    ui.showMessage(common::MessageKind::Critical, formats::msg::kTitleBramble, formats::msg::kTestCorrupt);
    return kExitFailed;
}

} // namespace cli
