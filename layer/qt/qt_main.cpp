// The process entry of the Qt build: the command line is read here, before
// any window exists, then WinMain runs as it would on Windows, where the
// program takes no arguments.
#include "layer/portable/winapi.h"
#include "layer/qt/command_line.h"
#include "layer/qt/qt_backend.h"
#include "posixfs/posixfs.h"

#include <cstdio>

int main(int argc, char **argv) {
    // Before anything is opened: a closed standard descriptor would go to
    // the first file the run opens (the driver's lock file, an I2C node),
    // and the messages meant for the user would be written into it.
    if (!posixfs::OpenStandardDescriptors()) return 1;
    if (posixfs::RefuseSecureExecution("dalcrest")) return 1;
    // Before anything can start a thread.
    layer::TakeTerminationSignalsInTheEventLoop();
    layer::CommandLine command = layer::ParseCommandLine(argc, argv);
    std::fputs(command.out.c_str(), stdout);
    std::fputs(command.err.c_str(), stderr);
    if (!command.runDialog) return std::fflush(stdout) == 0 ? command.status : 1;
    // Before WinMain: the driver library reads them when it is loaded.
    layer::ApplyCommandLine(command);
    // Qt sees only the program's name: every argument was ours.
    static int toolkitArgc = 1;
    layer::SetCommandLine(toolkitArgc, argv);
    // Before the driver is loaded: without a display there is nothing to do.
    layer::OpenDisplayOrExit();
    char noArguments[] = "";
    const int status = WinMain(GetModuleHandleA(nullptr), nullptr, noArguments, SW_SHOWDEFAULT);
    // What was in flight has finished; a signal that came now ends the run.
    layer::EndByTheSignalThatCame();
    return status;
}
