// bramble-screenshot: the `bramble` program with the review aid of screenshot.h armed.
#include "screenshot.h"
#include "window/ui/program.h"

int main(int argc, char** argv) { return window::runProgram(argc, argv, window::armScreenshot); }
