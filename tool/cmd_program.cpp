// program CODE [--row N] [--yes]: programs a catalogue row as the dialog
// does, through the driver library the dialog would load, in the run the
// dialog makes.
#include "tool/command.h"
#include "tool/driver_card.h"
#include "tool/image_report.h"
#include "tool/progress.h"
#include "tool/stop_signals.h"

#include "catalogue/card_catalogue.h"
#include "driver/settings.h"
#include "programming/card_programmer.h"
#include "programming/driver_library.h"

#ifdef _WIN32
#include "layer/portable/profile_location.h"
#include <windows.h>
#endif

#include <cctype>
#include <optional>

namespace korin_tool {

extern const Command kProgramCommand;

namespace {

using korin::Printable;

constexpr const char *kPrefix = "korin-eeprom: ";

bool SameCode(const char *code, const std::string &wanted) {
    if (wanted.size() != 2) return false;
    for (int i = 0; i < 2; ++i)
        if (std::toupper((unsigned char)code[i]) != std::toupper((unsigned char)wanted[i])) return false;
    return true;
}

bool SameBytes(const CARD_ENTRY &a, const CARD_ENTRY &b) {
    return a.byte41 == b.byte41 && a.byte42 == b.byte42 && a.byteFD == b.byteFD;
}

// "row 30 (0x41=40 0x42=89 0xFD=02)"
std::string RowWords(std::size_t row) {
    const CARD_ENTRY &r = g_cardTable[row];
    return "row " + std::to_string(row) + " (0x41=" + Hex(r.byte41) + " 0x42=" + Hex(r.byte42) +
           " 0xFD=" + Hex(r.byteFD) + ")";
}

// A message on the error stream, each of its lines in the tool's voice.
void SayError(const Io &io, const std::string &text) {
    std::string line;
    for (char c : text + "\n") {
        if (c != '\n') {
            line += c;
            continue;
        }
        // The boxes' blank separator lines would read as an empty message.
        if (!line.empty()) std::fprintf(io.err, "%s%s\n", kPrefix, line.c_str());
        line.clear();
    }
}

// The run's outcome on a terminal or in a log, instead of in boxes; on a
// terminal it first shows what will change on which card and asks.
class ToolProgrammer : public CCardProgrammer {
public:
    ToolProgrammer(const Io &io, std::size_t row, bool ask) : io_(io), row_(row), ask_(ask) {}

    Outcome Program(HMODULE hDriver, const DRIVER_VARIANT &variant) {
        library_ = variant.library;
        return ProgramCard(hDriver, variant.wdm, variant.profile, g_cardTable[row_]);
    }

protected:
    void ReportDone(const std::string &text) override {
        EndProgress();
        std::fprintf(io_.out, "%s\n", text.c_str());
        std::fflush(io_.out);
    }

    void ReportFailure(const std::string &text) override {
        EndProgress();
        SayError(io_, text);
    }

    void ReportProgress(int nWritten, int nTotal) override {
        if (!progress_) progress_.emplace(io_, (std::size_t)nTotal);
        progress_->Show((std::size_t)nWritten);
    }

    BOOL ConfirmWrite(const CARD_ENTRY &row) override {
        if (ask_ && !Ask(row)) return FALSE;
        // The last moment a signal can stop the run with the card as it
        // was; from the first write on, the run is finished first.
        if (StopSignals::Stopped()) return StopBeforeWriting();
        return TRUE;
    }

    // Shows the card and what changes where the question is asked, and
    // asks; FALSE when the answer is not yes.
    BOOL Ask(const CARD_ENTRY &row) {
        FILE *shown = io_.Ask();
        const std::string card = DescribeCard(KORIN_DESCRIBE_CARD);
        std::fprintf(shown, "Card: %s\n",
                     card.empty() ? ("the card " + std::string(library_) + " reaches (it does not say which)").c_str()
                                  : card.c_str());
        std::fprintf(shown, "Programming %s, %s:\n", row.code, RowWords(row_).c_str());
        std::size_t changing = 0;
        std::size_t erased = 0, read = 0;
        int makerHigh = -1, makerLow = -1;
        for (const EEPROM_BYTE &b : ProgrammedBytes(row)) {
            unsigned char now = 0;
            if (m_pfnI2CRead2 && m_pfnI2CRead2(kEepromDevice, b.offset, &now)) {
                ++read;
                erased += now == 0xFF;
                if (b.offset == 0xFE) makerHigh = now;
                if (b.offset == 0xFF) makerLow = now;
                const bool changes = now != b.value;
                changing += changes;
                std::fprintf(shown, "  %s: %s -> %s%s\n", Offset(b.offset).c_str(), Hex(now).c_str(),
                             Hex(b.value).c_str(), changes ? "" : " (unchanged)");
            } else {
                ++changing;
                std::fprintf(shown, "  %s: ?? -> %s\n", Offset(b.offset).c_str(), Hex(b.value).c_str());
            }
        }
        std::fprintf(shown, "%zu of 6 bytes change; all six are written.\n", changing);
        // Restoring an erased card, or one another maker's tool wrote, is
        // what the program is for; the user is told, not stopped.
        if (makerHigh >= 0 && makerLow >= 0 && (makerHigh != (kMakerId >> 8) || makerLow != (kMakerId & 0xFF)))
            std::fprintf(shown, "The card does not hold the maker identifier %s %s now (it holds %s %s): %s.\n",
                         Hex(kMakerId >> 8).c_str(), Hex(kMakerId & 0xFF).c_str(),
                         Hex((unsigned char)makerHigh).c_str(), Hex((unsigned char)makerLow).c_str(),
                         read == 6 && erased == 6 ? "it is erased"
                                                  : "it is another maker's card, or was never programmed");
        switch (Confirmed(io_, "Program the card?")) {
        case Answer::Yes:
            return TRUE;
        case Answer::No:
            std::fprintf(io_.out, "Nothing written.\n");
            return FALSE;
        case Answer::Stopped:
            return StopBeforeWriting();
        }
        return FALSE;
    }

public:
    bool Stopped() const { return stopped_; }

private:
    BOOL StopBeforeWriting() {
        stopped_ = true;
        std::fprintf(io_.err, "%sinterrupted (%s); nothing written\n", kPrefix, SignalName(StopSignals::Stopped()));
        return FALSE;
    }

    void EndProgress() {
        if (progress_) progress_->End();
    }

    const Io &io_;
    std::size_t row_;
    bool ask_;
    const char *library_ = "";
    bool stopped_ = false;
    // Not a unique_ptr: GCC 14's <memory> needs Windows Vista's condition
    // variables, and the tool runs on Windows XP.
    std::optional<Progress> progress_;
};

int Program(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed = ParseArguments(context, kProgramCommand, args, {"--yes"}, 1, 1, &status);
    if (!parsed) return status;
    const std::string code = parsed->operands[0];

    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < kCardCount; ++i)
        if (SameCode(g_cardTable[i].code, code)) rows.push_back(i);
    if (rows.empty())
        return UsageError(context, kProgramCommand,
                          "no catalogue row has the code \"" + Printable(code) + "\" (korin-eeprom codes lists them)");

    std::size_t row = rows[0];
    if (std::optional<std::string> given = parsed->Value({"--row"})) {
        std::size_t n = 0;
        bool number = !given->empty() && given->size() <= 3;
        for (char c : *given) {
            number = number && c >= '0' && c <= '9';
            n = n * 10 + (std::size_t)(c - '0');
        }
        if (!number || n >= kCardCount)
            return UsageError(context, kProgramCommand,
                              "--row " + Printable(*given) + ": not a row number (0 to " +
                                  std::to_string(kCardCount - 1) + ")");
        if (!SameCode(g_cardTable[n].code, code))
            return UsageError(context, kProgramCommand,
                              "--row " + std::to_string(n) + " is \"" + g_cardTable[n].code + "\", not \"" +
                                  Printable(code) + "\"");
        row = n;
    } else {
        // One code on cards that differ: only the user can say which one
        // this is.
        bool differ = false;
        for (std::size_t r : rows) differ = differ || !SameBytes(g_cardTable[r], g_cardTable[rows[0]]);
        if (differ) {
            std::string list;
            for (std::size_t r : rows) list += (list.empty() ? "" : ", ") + RowWords(r);
            std::fprintf(io.err, "%sthe code \"%s\" stands for cards with different bytes: %s\n", kPrefix,
                         g_cardTable[rows[0]].code, list.c_str());
            std::fprintf(io.err, "%schoose one with --row N; nothing written\n", kPrefix);
            return kUsageStatus;
        }
    }

    const bool yes = parsed->Has("--yes");
    if (!yes && !io.terminal) {
        std::fprintf(io.err,
                     "%sno terminal to ask whether to program the card; nothing written (add --yes to program "
                     "without asking)\n",
                     kPrefix);
        return kUsageStatus;
    }

    DriverCard card;
    if (!card.Load(context, "program", 0)) return 1;
    const DRIVER_VARIANT *variant = nullptr;
    HMODULE hDriver = card.HandOver(&variant);
#ifdef _WIN32
    DWORD error = 0;
    const std::string profile = ProfileLocation(variant->profile);
    if (!MayWriteProfile(profile, &error)) {
        ::FreeLibrary(hDriver);
        std::fprintf(io.err,
                     "%sthis user may not write the driver's profile %s (%s); nothing written\n"
                     "%sthe card and its profile are written together: run korin-eeprom from a console opened as "
                     "administrator (Run as administrator)\n",
                     kPrefix, Printable(profile).c_str(), SystemErrorText(error).c_str(), kPrefix);
        return 1;
    }
#endif

    // A signal waits for the run, which lets the card go properly; only a
    // question still open is answered by it.
    StopSignals stopSignals;
    ToolProgrammer programmer(io, row, !yes);
    const CCardProgrammer::Outcome outcome = programmer.Program(hDriver, *variant);
    if (outcome == CCardProgrammer::Outcome::Declined)
        return programmer.Stopped() ? 128 + StopSignals::Stopped() : 1;
    if (StopSignals::Stopped()) {
        // It came once the card was being written: the run went on to its
        // end, which the lines above report, as a cut-short run would
        // leave a row of no code on the card.
        std::fprintf(io.err, "%s%s came while the card was being written; the run was finished first\n", kPrefix,
                     SignalName(StopSignals::Stopped()));
        return 128 + StopSignals::Stopped();
    }
    return outcome == CCardProgrammer::Outcome::Programmed ? 0 : 1;
}

const char *const kValueOptions[] = {"--row", nullptr};

}  // namespace

const Command kProgramCommand = {
    "program",
    "CODE [--row N] [--yes]",
    "programs the card with a catalogue row, as the dialog does",
    "program loads the driver library the dialog loads (KorinTV2K.dll, else\n"
    "KorinTV32.dll, never from the current directory) and makes the dialog's\n"
    "run: it initialises the card, writes the row's six bytes at 0x41, 0x42,\n"
    "0xFC, 0xFD, 0xFE and 0xFF, paced as the dialog paces them, reads them back\n"
    "where the driver can, and records them in the [PRODUCTINFO] section of\n"
    "the driver's profile. Our driver library backs the card up before the\n"
    "first write.\n"
    "\n"
    "CODE is the code on the back of the card, in any case. A code that rows\n"
    "with different bytes share (EJ: rows 30 and 57) needs --row N to say which;\n"
    "rows are counted from 0, as `korin-eeprom codes` shows them.\n"
    "\n"
    "On a terminal it shows the card and the bytes that will change and asks\n"
    "\"Program the card? [y/N]\" there, even when standard output goes to a\n"
    "file; without a terminal to ask on it writes only with --yes.\n"
    "\n"
    "A signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) before the first byte is\n"
    "written stops the run there: nothing is written, nothing recorded, and it\n"
    "exits with 128 + the signal's number. Once the first byte is written the\n"
    "run is finished, so that the card never holds part of a row, and then it\n"
    "exits with 128 + the signal's number; a signal ignored when it started\n"
    "(nohup) stays ignored.\n"
    "\n"
    "Exit status: 0 when the card holds the row and the profile records it, 1\n"
    "when not (or when no driver library can be loaded), 2 on a usage error,\n"
    "an ambiguous code, or when there is no terminal to ask on and --yes is\n"
    "missing.\n",
    kValueOptions,
    false,
    Program,
};

}  // namespace korin_tool
