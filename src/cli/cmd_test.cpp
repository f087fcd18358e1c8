// bramble-cli test: the "Test Archive" command (trailer, header and every entry) for KEL and DUN archives.
#include "cli/backends.h"
#include "cli/entry_names.h"
#include "cli/own_format.h"
#include "formats/edit.h"
#include "formats/helpers.h"
#include "formats/messages.h"

#include <iostream>

namespace cli {

int cmdTest(const Options& given, common::TerminalInteraction& ui) {
    // "-": the archive (a TAR stream, or any kind) comes on standard input.
    Options options = given;
    if (!takeStandardInput(options)) return kExitFailed;
    const std::string& path = options.positional[0];
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    if (!ownEngine(*kind)) return *kind == "RAR" ? testRar(options, ui) : testForeign(options, ui);
    const std::string problem = formats::verifyArchive(path);
    if (problem.empty()) {
        ui.showMessage(common::MessageKind::Information, formats::msg::kTitleBramble, formats::msg::kTestOk);
        return statusOf(true, ui);
    }
    ui.showMessage(common::MessageKind::Critical, formats::msg::kTitleBramble, formats::msg::kTestCorrupt);
    std::cerr << "bramble-cli: " << (options.shownName.empty() ? path : options.shownName) << ": " << problem << '\n';
    return kExitFailed;
}

} // namespace cli
