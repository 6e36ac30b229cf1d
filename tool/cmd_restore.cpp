// restore FILE [--yes]: puts an image, such as a backup, back on the card.
#include "tool/backup_list.h"
#include "tool/card_access.h"
#include "tool/command.h"
#include "tool/image_report.h"
#include "tool/progress.h"
#include "tool/stop_signals.h"

#include "catalogue/card_catalogue.h"
#include "driver/backup.h"
#include "driver/files.h"
#include "driver/image_file.h"
#include "driver/settings.h"

#include <ctime>

namespace korin_tool {

extern const Command kRestoreCommand;

namespace {

using korin::Printable;

// The exit status of a restore a signal stopped, as a shell reports a
// program the signal ended.
int StoppedStatus() { return 128 + StopSignals::Stopped(); }

int StoppedBeforeWriting(const Io &io) {
    std::fprintf(io.err, "korin-eeprom: interrupted (%s); nothing written\n", SignalName(StopSignals::Stopped()));
    return StoppedStatus();
}

std::string Or(const std::string &text, const char *otherwise) { return text.empty() ? otherwise : text; }

// How to put the card back after a write that went wrong, to end a
// message; with a driver that keeps no backups there is none to name.
std::string WayBack(const std::string &backup, const char *before) {
    if (backup.empty()) return std::string();
    return before + std::string("the card as it was is in ") + backup + "; to go back: korin-eeprom restore " +
           backup;
}

// What a stopped restore did: the bytes it wrote, the bytes that still
// differ, as the card now answers, and the way back. path and backup are
// printable.
int StoppedWhileWriting(const Io &io, const std::string &path, const std::vector<uint8_t> &wanted,
                        std::size_t written, std::size_t total, const std::string &backup) {
    std::vector<uint8_t> now;
    std::string differ;
    if (Card().ReadAll(&now))
        differ = std::to_string(Differences(now, wanted).size()) + " still differ from " + path;
    else
        differ = "reading the card back failed (" + Card().LastError() + ")";
    std::fprintf(io.err, "korin-eeprom: interrupted (%s): %zu of %zu bytes written, %s\n%s",
                 SignalName(StopSignals::Stopped()), written, total, differ.c_str(),
                 backup.empty() ? "" : (WayBack(backup, "korin-eeprom: ") + "\n").c_str());
    return StoppedStatus();
}

// shown: the image's name, printable; card: what the card holds now, and
// description which card it is, printable.
int RestoreOnOpenCard(const Io &io, const std::string &shown, const std::string &description,
                      const std::vector<uint8_t> &card, const std::vector<uint8_t> &wanted, bool yes) {
    DriverCard &driver = Card();
    std::vector<std::size_t> offsets = Differences(card, wanted);
    if (offsets.empty()) {
        std::fprintf(io.out, "The card already holds %s; nothing written\n", shown.c_str());
        return 0;
    }
    // The card is named on the "Card:" line above. What a question asks
    // about is shown where it is asked.
    const bool asking = !yes && io.terminal;
    // The question names the card it would write, as program's does.
    if (asking) std::fprintf(io.Ask(), "Card: %s\n", description.c_str());
    FILE *shownTo = asking ? io.Ask() : io.out;
    PrintDifferences(shownTo, {"card", "", card}, {"file", shown, wanted}, offsets);
    // A maker's driver keeps no backup: the user learns that before saying
    // yes.
    if (!driver.KeepsBackups())
        std::fprintf(shownTo,
                     "%s keeps no backups: nothing saves the card as it is now (korin-eeprom read -o FILE "
                     "would)\n",
                     driver.File().c_str());
    if (!yes) {
        if (!io.terminal) {
            std::fprintf(io.err,
                         "korin-eeprom: no terminal to ask whether to write %zu byte%s; nothing written "
                         "(add --yes to write without asking)\n",
                         offsets.size(), offsets.size() == 1 ? "" : "s");
            return 2;
        }
        const std::string question =
            "Write " + std::to_string(offsets.size()) + " byte" + (offsets.size() == 1 ? "" : "s") + " to the card?";
        switch (Confirmed(io, question)) {
        case Answer::Yes:
            break;
        case Answer::No:
            std::fprintf(io.out, "Nothing written.\n");
            return 1;
        case Answer::Stopped:
            return StoppedBeforeWriting(io);
        }
    }
    if (StopSignals::Stopped()) return StoppedBeforeWriting(io);

    // The way back is known before the first byte changes.
    std::string backup;
    if (driver.KeepsBackups()) {
        if (!driver.BackUp()) {
            std::fprintf(io.err, "korin-eeprom: %s; nothing written\n",
                         Or(driver.LastError(), "the driver could not back the card up (KORIN_BackUp)").c_str());
            return 1;
        }
        backup = driver.Describe(KORIN_DESCRIBE_BACKUP);
        std::fprintf(io.out, "Backup of the card as it was: %s\n", backup.c_str());
        std::fflush(io.out);
    }
    if (StopSignals::Stopped()) return StoppedBeforeWriting(io);

    std::size_t written = 0;
    Progress progress(io, offsets.size());
    for (std::size_t offset : offsets) {
        progress.Show(written);
        if (StopSignals::Stopped()) {
            progress.End();
            return StoppedWhileWriting(io, shown, wanted, written, offsets.size(), backup);
        }
        if (driver.Write((uint8_t)offset, wanted[offset])) {
            ++written;
            continue;
        }
        progress.End();
        std::string why = Or(driver.LastError(), "KORIN_I2CWrite2 failed");
        uint8_t found = 0;
        std::string foundText =
            driver.Read((uint8_t)offset, &found) ? Hex(found) : std::string("nothing (the card did not answer)");
        std::fprintf(io.err,
                     "korin-eeprom: writing offset %s failed (%s): expected %s, found %s; %zu of %zu bytes "
                     "written\n%s",
                     Offset(offset).c_str(), why.c_str(), Hex(wanted[offset]).c_str(), foundText.c_str(), written,
                     offsets.size(), backup.empty() ? "" : (WayBack(backup, "korin-eeprom: ") + "\n").c_str());
        return 1;
    }
    progress.Show(written);
    progress.End();

    std::vector<uint8_t> after;
    if (!driver.ReadAll(&after)) {
        std::fprintf(io.err, "korin-eeprom: %zu bytes written, but reading them back failed (%s)%s\n", written,
                     Or(driver.LastError(), "KORIN_I2CRead2 failed").c_str(),
                     backup.empty() ? "" : ("; the card as it was is in " + backup).c_str());
        return 1;
    }
    std::vector<std::size_t> wrong = Differences(after, wanted);
    if (!wrong.empty()) {
        for (std::size_t offset : wrong)
            std::fprintf(io.err, "korin-eeprom: read back offset %s: expected %s, found %s\n",
                         Offset(offset).c_str(), Hex(wanted[offset]).c_str(), Hex(after[offset]).c_str());
        std::fprintf(io.err, "korin-eeprom: the card does not hold %s%s\n", shown.c_str(),
                     WayBack(backup, "; ").c_str());
        return 1;
    }
    std::fprintf(io.out, "Wrote %zu byte%s; the card now holds %s\n", written, written == 1 ? "" : "s",
                 shown.c_str());
    // A real card's capture driver may still hold the old bytes.
    const std::string reload = driver.Describe(KORIN_DESCRIBE_RELOAD);
    if (!reload.empty()) std::fprintf(io.out, "%s\n", reload.c_str());
    return 0;
}

int Restore(Context &context, const std::vector<std::string> &args) {
    const Io &io = context.io;
    int status = 0;
    std::optional<Arguments> parsed =
        ParseArguments(context, kRestoreCommand, args, {"--yes", "--other-card"}, 1, 1, &status);
    if (!parsed) return status;
    const std::string given = parsed->operands[0];
    std::string path, dir;
    bool exists = false;
    std::vector<uint8_t> wanted;
    std::vector<BackupEntry> backups;
    // The file is judged before the card is touched at all; which backup is
    // the latest depends on the card, so only that there is one.
    const bool backup = given == "latest" || NamesABackup(given);
    if (backup && !BackupDirFor(context, "restore", "restore", given, &dir, &exists)) return 1;
    if (given == "latest") {
        if (!ListBackupsIn(io, dir, exists, &backups)) return 1;
        if (backups.empty()) {
            std::fprintf(io.err, "korin-eeprom: there is no backup in %s to restore\n", Printable(dir).c_str());
            return 1;
        }
    } else if (!FindImage(io, given, dir, &path, &wanted)) {
        return 1;
    }
    // From here on the card is held: a signal must let it go properly.
    StopSignals stopSignals;
    if (!OpenCard(context, "restore", kNeedsRead | kNeedsWrite)) return 1;
    std::vector<uint8_t> card;
    status = 1;
    if (ReadCard(io, &card)) {
        const std::string description = CardDescription(), identity = CardIdentity();
        std::fprintf(io.out, "Card: %s\n", description.c_str());
        bool chosen = true;
        if (given == "latest") {
            const LatestChoice choice = ChooseLatest(backups, identity, card, (std::int64_t)std::time(nullptr));
            chosen = SayLatestChoice(io, dir, backups, choice);
            if (chosen) {
                path = backups[*choice.chosen].path;
                wanted = choice.image;
            }
        } else {
            // A copy's label may be where the driver keeps its backups;
            // without that directory the copy is judged by its name alone.
            if (!backup && DriverBackupDir(context, "restore", true, &dir, &exists) != BackupPlace::Kept) dir.clear();
            chosen = BackupIsForThisCard(io, path, dir, identity, description, parsed->Has("--other-card"));
        }
        if (chosen) status = RestoreOnOpenCard(io, Printable(path), description, card, wanted, parsed->Has("--yes"));
    }
    CloseCard();
    return status;
}

}  // namespace

const Command kRestoreCommand = {
    "restore",
    "FILE|NAME|latest [--yes] [--other-card]",
    "puts an image, such as a backup, back on the card",
    "FILE is a card image file; NAME the name of a backup in the state\n"
    "directory, as list-backups shows it; latest the undo of the card's last\n"
    "change: the newest backup of this card whose bytes differ from what the\n"
    "card holds now. latest passes over, and names, the newer backups of other\n"
    "cards, those that record no card (made by older versions), those that are\n"
    "no card image and those the card holds already. A NAME is always the state\n"
    "directory's backup, never a file of that name in the current directory\n"
    "(./NAME is that file).\n"
    "\n"
    "A backup of another card is refused, both cards named, unless\n"
    "--other-card says that it is meant for this one.\n"
    "\n"
    "restore reads the card, shows the bytes that differ from FILE and asks\n"
    "\"Write N bytes to the card? [y/N]\"; without a terminal to ask on it writes\n"
    "only with --yes. Before the first write the card is backed up, as a\n"
    "programming run does; only the differing bytes are written, each waiting\n"
    "out the part's write cycle, and then all 256 bytes are read back. The card\n"
    "is held from the first read to the read-back: another program that wants\n"
    "it meanwhile is refused. Interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT),\n"
    "it finishes the byte being written, writes no other, says how far it got\n"
    "and how to put the card back, and exits with 128 + the signal's number; a\n"
    "signal ignored when it started (nohup) stays ignored.\n"
    "\n"
    "Exit status: 0 when the card holds FILE, 1 when it does not, 2 on a usage\n"
    "error or when there is no terminal to ask on and --yes is missing.\n",
    nullptr,
    false,
    Restore,
};

}  // namespace korin_tool
