// bramble-cli scan: the built-in virus scan of a KEL or DUN archive, every entry with its result as
// the window's "Virus" column shows it. Exit status 3 when an entry was marked.
#include "cli/own_format.h"
#include "common/text.h"
#include "scan/messages.h"
#include "scan/scanner.h"

#include <iostream>

namespace cli {

namespace {
constexpr int kExitMarked = 3;
}

int cmdScan(const Options& options, common::TerminalInteraction& ui) {
    const std::string& path = options.positional[0];
    if (options.positional.size() != 1) {
        std::cerr << "usage: bramble-cli scan ARCHIVE [--json] [--password P] [--no-size-filter] [--no-unknown] "
                     "[--no-doc] [--no-exe]\n";
        return kExitUsage;
    }
    auto kind = archiveKind(path);
    if (!kind) return kExitFailed;
    formats::Engine* engine = ownEngine(*kind);
    if (!engine) {
        ui.showMessage(common::MessageKind::Warning, scan::msg::kTitleNotSupport, scan::msg::kOwnFormatsOnly);
        return kExitFailed;
    }
    // The header is enough: every entry is unpacked anyway, and a damaged one is reported by name.
    if (!engine->openForEditing(path, ui)) return kExitFailed;
    common::WindowModel window;
    window.SetupduN();
    window.TF = *kind;
    window.txt = path;
    for (const auto& entry : engine->state().entries) window.rows.push_back({{formats::displayName(entry.name)}, {}, false, false, false});

    scan::SignatureTable table;
    table.build(true);
    scan::Vigil vigil;
    scan::ScanOptions scanOptions;
    scanOptions.sizeFilter = !options.noSizeFilter;
    scanOptions.unknownVirus = !options.noUnknown;
    scanOptions.infectedDoc = !options.noDoc;
    scanOptions.infectedExe = !options.noExe;
    const scan::Scanner scanner(table, &vigil, scanOptions);
    const auto marked = scan::scanAllRows(window, path, scanner, ui, {});
    if (!marked) return kExitFailed;

    auto result = [](const common::ListRow& row) {
        return row.texts.size() > scan::kVirusColumn ? row.texts[scan::kVirusColumn] : std::string(scan::msg::kNone);
    };
    if (options.json) {
        std::cout << "{\"archive\": " << common::jsonQuote(path) << ", \"kind\": " << common::jsonQuote(window.TF)
                  << ", \"marked\": " << *marked << ", \"entries\": [";
        for (std::size_t i = 0; i < window.rows.size(); ++i)
            std::cout << (i ? ", " : "") << "{\"name\": " << common::jsonQuote(window.rows[i].texts[0])
                      << ", \"virus\": " << common::jsonQuote(result(window.rows[i])) << "}";
        std::cout << "]}\n";
    } else {
        for (const auto& row : window.rows) std::cout << row.texts[0] << '\t' << result(row) << '\n';
    }
    if (*marked > 0) return kExitMarked;
    return statusOf(true, ui);
}

} // namespace cli
