#pragma once
// Backends of bramble-cli for the archives the own-format engines do not read. The command files
// decide the kind as the window does (first four bytes) and hand "RAR" and every other kind here.
#include "cli/cli.h"

namespace cli {

// Every kind but KEL, DUN and RAR (ZIP, GZIP/TGZ, TAR, ARJ, LZH, ARC, Cabinet, ...).
int listForeign(const Options& options, common::TerminalInteraction& ui);
/// `chosen`, when given, receives the names of the entries selected (in archive order).
int extractForeign(const Options& options, common::TerminalInteraction& ui, std::vector<std::string>* chosen = nullptr);
int testForeign(const Options& options, common::TerminalInteraction& ui);

// RAR archives.
int listRar(const Options& options, common::TerminalInteraction& ui);
int extractRar(const Options& options, common::TerminalInteraction& ui);
int testRar(const Options& options, common::TerminalInteraction& ui);

} // namespace cli
