#pragma once
// bramble-cli: headless front over the engines. Every command gets the parsed options and the
// terminal interaction; it returns the exit status (0 success, 1 failed or refused, 2 usage).
#include "common/interaction.h"
#include "common/window_model.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

struct Options {
    std::vector<std::string> positional;         // after the command name
    std::optional<std::string> password;         // --password P, or read by --password-file F
    std::optional<std::string> passwordFile;     // --password-file F ("-": standard input)
    bool askPassword = false;                    // --ask-password (create: prompt on the terminal)
    bool encryptNames = false;                   // --encrypt-names (7z: the names encrypted too)
    bool json = false;                           // --json
    bool vav = false;                            // --vav
    std::optional<std::string> level;            // --level L
    std::optional<std::string> comment;          // --comment TEXT
    std::optional<std::string> commentFile;      // --comment-file F
    bool noSizeFilter = false;                   // scan --no-size-filter
    bool noUnknown = false;                      // scan --no-unknown
    bool noDoc = false;                          // scan --no-doc
    bool noExe = false;                          // scan --no-exe
    std::string shownName;                       // how results name the archive when not by its path ("-")
    bool toStdout = false;
    bool here = false;                           // extract --here ARCHIVE...: beside each archive                       // extract --stdout: one entry to standard output
    common::TerminalInteraction::Verbosity verbosity = common::TerminalInteraction::Verbosity::Normal;
    common::TerminalInteraction::Default answer = common::TerminalInteraction::Default::AskTerminal;
};

using CommandFn = int (*)(const Options&, common::TerminalInteraction&);

struct Command {
    const char* name;
    const char* usage;
    int minArgs;
    CommandFn fn;
};

/// Every command of bramble-cli (one table; each command lives in its own file).
const std::vector<Command>& commands();

/// The window's rows, one a line, columns separated by tabs (the plain form of `list`).
void printRows(const common::WindowModel& window);

/// The first line of FILE ("-": standard input), without its line break; std::nullopt after a message.
std::optional<std::string> readPasswordFile(const std::string& file);

/// Status for a finished command: 1 when an engine reported a failure (critical or warning message).
int statusOf(bool ok, const common::TerminalInteraction& ui);

} // namespace cli
