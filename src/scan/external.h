#pragma once
// Handing an archive to the user's antivirus program: the whole archive is extracted into the
// working folder and the program is started on that folder.
#include "common/interaction.h"
#include "common/window_model.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scan {

/// Splits a parameter text into arguments as a POSIX shell splits words: blanks separate, '...'
/// keeps everything literally, "..." keeps everything but lets \ escape \ " $ ` and a line end,
/// and an unquoted \ keeps the next character. Nothing is expanded or run. nullopt when a quote
/// is left open.
std::optional<std::vector<std::string>> splitArguments(std::string_view text);

/// A program and its arguments, never passed through a shell.
struct ExternalCommand {
    std::string program;
    std::vector<std::string> arguments;
};

/// The command for the antivirus program: the parameter text split into arguments, each "%f" in
/// them replaced by `folder` (after splitting, so the folder stays one argument whatever it holds);
/// when no argument held "%f", the folder is appended as the last argument. nullopt for an
/// unmatched quote.
std::optional<ExternalCommand> buildExternalCommand(const std::string& program, std::string_view parameters,
                                                    const std::filesystem::path& folder);

/// "Scan Now" of the external-scan window, first half: ExtractAll of the engine of the window's kind
/// ("KEL" the KEL engine, anything else the DUN engine) into the working folder, with its messages
/// and password prompt. Returns the folder the entries landed in (working folder / archive base name),
/// or nullopt when nothing was extracted (a wrong password, an unreadable archive): there is then
/// nothing to hand over.
std::optional<std::filesystem::path> extractForExternalScan(common::WindowModel& window, common::Interaction& ui);

/// clamscan (Debian package clamav) when installed: offered first in the program box.
std::optional<std::filesystem::path> defaultAntivirus();

/// True for a program that needs a terminal: a script, or an ELF program that links none of the
/// desktop's display libraries (X11, XCB, Wayland, GTK, Qt GUI).
bool isConsoleProgram(const std::filesystem::path& program);

/// The desktop's terminal (x-terminal-emulator) when installed.
std::optional<std::filesystem::path> terminalEmulator();

/// How a console program runs in the terminal: `terminal -e sh -c WAIT sh PROGRAM ARGS...`, where
/// WAIT is a fixed script that runs "$@" and waits for Enter so the report stays readable. The
/// program and its arguments reach the shell as positional parameters only: nothing in them is parsed.
ExternalCommand inTerminal(const std::filesystem::path& terminal, const ExternalCommand& command);

} // namespace scan
