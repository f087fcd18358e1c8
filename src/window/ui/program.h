#pragma once
// The whole `bramble` program, shared by the program itself and the review tools built around it.
#include <functional>

namespace window {

class frmMain;

/// Runs the archive window for the command line; `beforeLoad` sees the window before the
/// switch is handled (the screenshot tool arms its timer there). Returns the exit status.
int runProgram(int argc, char** argv, const std::function<void(frmMain&)>& beforeLoad = {});

} // namespace window
