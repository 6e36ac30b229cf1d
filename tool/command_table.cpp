// The table of commands: a new command adds its row here.
#include "tool/command.h"

namespace korin_tool {

extern const Command kDetectCommand;
extern const Command kCodesCommand, kShowCommand, kReadCommand, kDiffCommand, kRestoreCommand,
    kListBackupsCommand, kProgramCommand;

namespace {

const Command *const kCommands[] = {
    &kDetectCommand,
    &kCodesCommand,
    &kShowCommand,
    &kReadCommand,
    &kDiffCommand,
    &kRestoreCommand,
    &kProgramCommand,
    &kListBackupsCommand,
};

}  // namespace

std::span<const Command *const> Commands() { return kCommands; }

}  // namespace korin_tool
