// bramble: the archive window. The command line is one switch and one path (see startup.h).
#include "common/pipeline.h"
#include "window/ui/program.h"

int main(int argc, char** argv) {
    common::returnLargeBuffersWhenFreed();
    return window::runProgram(argc, argv);
}
