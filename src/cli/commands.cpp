/*
 * Ties each subcommand's name and usage text to the function that runs it, and gives those
 * functions shared help with output, passwords and exit codes. The handlers share one signature,
 * so a caller can run any row of the table the same way. A handler prints its result and ends by
 * folding its own outcome and the failures counted by the interaction object into one exit status.
 */
#include "cli/cli.h"

#include <fstream>
#include <iostream>

namespace cli {

// Implemented in their own files.
int cmdList(const Options&, common::TerminalInteraction&);
int cmdExtract(const Options&, common::TerminalInteraction&);
int cmdInfo(const Options&, common::TerminalInteraction&);
int cmdTest(const Options&, common::TerminalInteraction&);
int cmdCreate(const Options&, common::TerminalInteraction&);
int cmdAdd(const Options&, common::TerminalInteraction&);
int cmdDelete(const Options&, common::TerminalInteraction&);
int cmdConvert(const Options&, common::TerminalInteraction&);
int cmdScan(const Options&, common::TerminalInteraction&);

const std::vector<Command>& commands() {
    // Built once, on the first call; the returned reference stays valid until the program ends.
    static const std::vector<Command> table = {
        {"list", "list ARCHIVE [--json] [--password P]", 1, cmdList},
        {"extract", "extract ARCHIVE DEST [ENTRY...] | ARCHIVE --stdout ENTRY... | --here ARCHIVE... [--password P] [--yes|--no]", 2, cmdExtract},
        {"info", "info ARCHIVE [--password P]", 1, cmdInfo},
        {"test", "test ARCHIVE [--password P]", 1, cmdTest},
        {"create", "create ARCHIVE [--level \"No Compress\"|Low|Standard|High|Best|0-9] [--password P | --password-file F | --ask-password] [--encrypt-names] [--comment TEXT | --comment-file F] [--vav] PATH...", 2, cmdCreate},
        {"add", "add ARCHIVE FILE... [--password P]", 2, cmdAdd},
        {"delete", "delete ARCHIVE ENTRY... [--password P] [--yes|--no]", 2, cmdDelete},
        {"convert", "convert ARCHIVE [FOLDER] [--yes|--no]", 1, cmdConvert},
        {"scan", "scan ARCHIVE [--json] [--password P] [--no-size-filter] [--no-unknown] [--no-doc] [--no-exe]", 1, cmdScan},
    };
    return table;
}

void printRows(const common::WindowModel& window) {
    for (const auto& row : window.rows) {
        for (std::size_t c = 0; c < row.texts.size(); ++c) std::cout << (c ? "\t" : "") << row.texts[c];
        std::cout << '\n';
    }
}

// Takes the first line alone. An empty first line is a valid, empty password, while an input with
// no bytes at all is an error and gives std::nullopt.
std::optional<std::string> readPasswordFile(const std::string& file) {
    std::string line;
    bool got = false;
    if (file == "-") {
        got = static_cast<bool>(std::getline(std::cin, line));
    } else {
        std::ifstream in(file, std::ios::binary);
        got = in && std::getline(in, line);
    }
    if (!got) {
        std::cerr << "bramble-cli: cannot read a password from " << (file == "-" ? "standard input" : file) << '\n';
        return std::nullopt;
    }
    // Files with CRLF line ends leave a "\r" after getline: "secret\r\n" must give "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int statusOf(bool ok, const common::TerminalInteraction& ui) {
    return ok && ui.failures() == 0 ? kExitOk : kExitFailed;
}

} // namespace cli
