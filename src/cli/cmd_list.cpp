// bramble-cli list: the window's entry list, one row a line (tab-separated), or JSON.
#include "cli/backends.h"
#include "cli/entry_names.h"
#include "cli/own_format.h"
#include "common/text.h"

#include <iostream>

namespace cli {

// Prints the archive as a single JSON object, so the engine must already have opened it: kind and
// comment come from the window, the entries from the engine's state. Encryption is a property of
// the whole archive here, read once from the password field and repeated for each entry. The fixed
// false and null values keep the same keys present in every entry object.
static void printJson(const formats::Engine& engine, const common::WindowModel& window) {
    const auto& state = engine.state();
    const bool encrypted = formats::hasPassword(state.passwordField);
    std::cout << "{\"kind\": " << common::jsonQuote(window.TF) << ", \"comment\": " << common::jsonQuote(window.comment)
              << ", \"entries\": [";
    for (std::size_t i = 0; i < state.entries.size(); ++i) {
        const auto& e = state.entries[i];
        std::cout << (i ? ", " : "") << "{\"name\": " << common::jsonQuote(formats::displayName(e.name))
                  << ", \"size\": " << e.size << ", \"packed\": " << e.packed << ", \"crc\": " << common::jsonQuote(e.crc)
                  << ", \"attributes\": " << common::jsonQuote(formats::AttributeLetters(e.attributes))
                  << ", \"folder\": false, \"encrypted\": " << (encrypted ? "true" : "false")
                  << ", \"method\": null, \"time\": null, \"mode\": null, \"link\": null}";
    }
    std::cout << "]}\n";
}

int cmdList(const Options& given, common::TerminalInteraction& ui) {
    // "-": the archive (a TAR stream, or any kind) comes on standard input.
    Options options = given;
    // May replace positional[0] with the path of a spooled copy, which is why a copy of the
    // options is edited and why this runs before the kind is examined.
    if (!takeStandardInput(options)) return kExitFailed;
    const std::string& path = options.positional[0];
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (!engine) return *kind == "RAR" ? listRar(options, ui) : listForeign(options, ui);

    common::WindowModel window;
    window.SetupduN();
    if (!engine->OpenArchive(path, window, ui)) return kExitFailed;
    if (options.json) {
        printJson(*engine, window);
    } else {
        printRows(window);
    }
    // Even after a complete listing, failures counted by ui turn the status into kExitFailed.
    return statusOf(true, ui);
}

} // namespace cli
