#pragma once
// bramble-cli's create, add and delete for the kinds other programs read: TAR (plain and
// compressed, by our own writer) and 7z (through the 7-Zip library).
#include "cli/cli.h"

#include <optional>
#include <string>

namespace cli {

/// The password of a new archive the options give (asked twice on the terminal for --ask-password);
/// std::nullopt after a message.
std::optional<std::string> newPassword(const Options& options, common::TerminalInteraction& ui);
/// The ZIP level --level gives (6 when not given); std::nullopt after the usage message.
std::optional<int> zipLevel(const Options& options);

bool isTarName(const std::string& lowerName);
bool is7zName(const std::string& lowerName);
int createTarArchive(const Options& options, common::TerminalInteraction& ui);
int create7zArchive(const Options& options, common::TerminalInteraction& ui);
/// add (`adding`) or delete on a TAR or 7z archive; std::nullopt when the archive is neither.
std::optional<int> editForeignArchive(const Options& options, common::TerminalInteraction& ui, bool adding);

} // namespace cli
