// detect: what this machine offers for reaching a real card, and what to do
// next. On Linux the driver library makes the report (KORIN_Diagnose), as
// its back-end sees the machine: every adapter with the i2c-dev back-end's
// verdict; for each card's bus the run's own set-up and a read of one byte.
// Nothing is written.
#include "tool/card_access.h"
#include "tool/command.h"

#include "driver/settings.h"

#include <cstdio>

namespace korin_tool {

extern const Command kDetectCommand;

namespace {

#if defined(__linux__)

// The report as it goes to the terminal: ours is printable already, and a
// line of another library's is made so.
std::string Shown(const std::string &report) {
    std::string shown;
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        shown += korin::PrintableAlready(report.substr(at, end - at)) + "\n";
        at = end + 1;
    }
    return shown;
}

int Detect(Context &context, const std::vector<std::string> &args) {
    int status = 0;
    if (!ParseArguments(context, kDetectCommand, args, {}, 0, 0, &status)) return status;
    // --bus is the library's setting by now, and chooses the card the
    // report calls the run's, as it does for a run.
    if (!Card().Load(context, "detect", kNeedsDiagnosis)) return 1;
    std::string report;
    bool ready = false;
    if (!Card().DiagnoseOrSay(context.options.json ? KORIN_DIAGNOSE_JSON : KORIN_DIAGNOSE_WORDS, &report, &ready))
        return 1;
    std::fputs(Shown(report).c_str(), context.io.out);
    return ready ? 0 : 1;
}

#else

}  // namespace

// detect_windows.cpp: the driver search, as a run makes it.
int DetectDriverSearch(const Context &context);

namespace {

int Detect(Context &context, const std::vector<std::string> &args) {
    int status = 0;
    if (!ParseArguments(context, kDetectCommand, args, {}, 0, 0, &status)) return status;
    return DetectDriverSearch(context);
}

#endif

}  // namespace

const Command kDetectCommand = {
    "detect", "", "what the machine offers for a real card, and what to do next",
    "Lists the TV capture devices on PCI with the driver bound to each, says\n"
    "whether i2c-dev is loaded and lists every I2C adapter with its node, its\n"
    "PCI device (which --bus takes, and which the next boot keeps) and\n"
    "the i2c-dev back-end's verdict on it. On each TV card's bus it makes the set-up\n"
    "a programming run makes (may this user open the node, does a kernel driver\n"
    "hold 0x50) and reads one byte of the EEPROM; it never writes. The last line\n"
    "says what to do next. The driver library a run loads makes this report; one\n"
    "that cannot (a card maker's) is named, with what it lacks.\n"
    "\n"
    "On Windows it reports the driver search instead: each place looked in, in\n"
    "order, with the driver libraries there; the library a run loads, its variant\n"
    "and the entry points it exports; where the profile is written and whether\n"
    "this user may write it.\n"
    "\n"
    "Exit status: 0 when the card a run would use is ready to program (on Windows:\n"
    "when a run finds a driver with every entry point it needs), 1 otherwise.\n",
    nullptr, true, Detect,
};

}  // namespace korin_tool
