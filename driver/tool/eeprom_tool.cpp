/*
 * Inspects and rewrites the 256-byte configuration memory of a tuner card, taking images from
 * files or from the card through the driver core. Run picks a command by its name and argument
 * count and returns the process's exit status; results go to io.out and complaints to io.err. Card
 * access is bracketed by OpenCard and korin::CoreFree, and the reads and writes in between need
 * that open session. A restore compares, asks, backs up, writes the differing bytes and reads
 * everything back, in that order. Signal handlers and the restore share one flag, which is polled
 * between steps so that a stop falls between two byte writes.
 */
#include "driver/tool/eeprom_tool.h"

#include "catalogue/card_catalogue.h"
#include "driver/backup.h"
#include "driver/files.h"
#include "driver/korin_core.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korin_tool {

namespace {

using korin::Printable;

// Differences indexes both images up to this size without checking them, so an image must be full
// length before it gets there. It also keeps each offset within 0 to 255, which the casts to
// uint8_t in the restore rely on.
constexpr size_t kImageSize = 256;

const char kUsage[] =
    "usage: korin-eeprom show [FILE]           an image file: a backup, or by default the emulated card\n"
    "       korin-eeprom read                  the card, through the back-end KORIN_BACKEND chooses\n"
    "       korin-eeprom diff A B              the bytes in which two images differ; \"card\" is the card\n"
    "       korin-eeprom restore FILE [--yes]  puts an image, such as a backup, back on the card\n"
    "       korin-eeprom list-backups          the backups in the state directory, newest first\n"
    "       korin-eeprom --help\n";

// The exit statuses promised here are the return values of Diff, Restore and Usage; change them
// together.
const char kHelpMore[] =
    "\n"
    "restore reads the card, shows the bytes that differ from FILE and asks\n"
    "\"Write N bytes to the card? [y/N]\"; without a terminal to ask on it writes\n"
    "only with --yes. Before the first write the card is backed up, as a\n"
    "programming run does; only the differing bytes are written, each waiting\n"
    "out the part's write cycle, and then all 256 bytes are read back. The card\n"
    "is held from the first read to the read-back: another program that wants\n"
    "it meanwhile is refused. Interrupted (SIGINT, SIGTERM, SIGHUP), it\n"
    "finishes the byte being written, writes no other, says how far it got and\n"
    "how to put the card back, and exits with 128 + the signal's number.\n"
    "\n"
    "An image is a regular file of exactly 256 bytes.\n"
    "\n"
    "Exit status: 0 on success (diff: the images are equal), 1 on failure\n"
    "(diff: the images differ; restore: the card does not hold FILE), 2 on a\n"
    "usage error (diff: also when an image cannot be read; restore: also when\n"
    "there is no terminal to ask on and --yes is missing).\n";

// Help that was asked for is a result: it goes to io.out with status 0. After a mistake the short
// text goes to io.err with status 2, so it cannot mix with output that is piped on.
int Usage(const Io &io, bool asked) {
    std::fputs(kUsage, asked ? io.out : io.err);
    if (asked) std::fputs(kHelpMore, io.out);
    return asked ? 0 : 2;
}

std::string Hex(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v);
    return buf;
}

// Pads to two digits, so 5 becomes "0x05" and 253 becomes "0xFD"; the buffer has room for the
// offsets of an image.
std::string Offset(size_t offset) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02zX", offset);
    return buf;
}

// The catalogue rows an image's configuration bytes belong to, as
// "BG (row 7), GF (row 76)", or "none".
std::string MatchingCodes(const std::vector<uint8_t> &image) {
    std::string codes;
    // Goes through the whole table without stopping at a match, because several rows may carry the
    // same three bytes and the image cannot tell them apart.
    for (size_t i = 0; i < kCardCount; ++i) {
        const CARD_ENTRY &r = g_cardTable[i];
        if (r.byte41 == image[0x41] && r.byte42 == image[0x42] && r.byteFD == image[0xFD])
            codes += (codes.empty() ? "" : ", ") + std::string(r.code) + " (row " + std::to_string(i) + ")";
    }
    return codes.empty() ? "none" : codes;
}

// Indexes up to 0xFF, so the image must hold all 256 bytes.
void PrintConfiguration(FILE *out, const std::vector<uint8_t> &image) {
    CARD_ENTRY entry = {"??", image[0x41], image[0x42], image[0xFD]};
    CARD_FIELDS f = DecodeCardFields(entry);
    std::fprintf(out, "  0x41=%02X 0x42=%02X 0xFC=%02X 0xFD=%02X 0xFE=%02X 0xFF=%02X\n", image[0x41],
                 image[0x42], image[0xFC], image[0xFD], image[0xFE], image[0xFF]);
    std::fprintf(out,
                 "  ProductLine %u, SoundPath %u, TunerModule %u, TunerStyle %u, TunerBrand %u,\n"
                 "  TunerSystem %u, SoundType %u, Remote %u\n",
                 f.ProductLine, f.SoundPath, f.TunerModule, f.TunerStyle, f.TunerBrand, f.TunerSystem,
                 f.SoundType, f.Remote);
    // The identifier lies high byte first: a value of 0x1234 would need 12 at 0xFE and 34 at 0xFF.
    // Both bytes must match.
    bool maker = image[0xFE] == (kMakerId >> 8) && image[0xFF] == (kMakerId & 0xFF);
    std::fprintf(out, "  Maker identifier %02X %02X: %s\n", image[0xFE], image[0xFF],
                 maker ? "present" : "absent (not programmed, or not this maker's card)");
    std::fprintf(out, "  Codes with these bytes: %s\n", MatchingCodes(image).c_str());
}

void PrintImage(FILE *out, const std::vector<uint8_t> &image, const std::string &source) {
    std::fprintf(out, "%s\n\n", source.c_str());
    for (size_t row = 0; row < image.size(); row += 16) {
        std::fprintf(out, "%02zX:", row);
        // The row starting at 0x40 shows 0x40 to 0x4F; the second bound ends a last row early if
        // the image's size is not a multiple of 16.
        for (size_t i = row; i < row + 16 && i < image.size(); ++i) std::fprintf(out, " %02X", image[i]);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "\nConfiguration\n");
    PrintConfiguration(out, image);
}

// Returns the offsets in ascending order, which is also the order in which a restore writes them.
// An empty result means the images are equal.
std::vector<size_t> Differences(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < kImageSize; ++i)
        if (a[i] != b[i]) offsets.push_back(i);
    return offsets;
}

// One image and what to call it: a short tag for the table of bytes, the
// whole name once above it.
struct Side {
    std::string tag;
    std::string name;
    std::vector<uint8_t> image;
};

void PrintDifferences(FILE *out, const Side &a, const Side &b, const std::vector<size_t> &offsets) {
    std::fprintf(out, "%s: %s\n%s: %s\n", a.tag.c_str(), a.name.c_str(), b.tag.c_str(), b.name.c_str());
    // The noun and the verb change in opposite ways: "1 byte differs", but "2 bytes differ".
    std::fprintf(out, "%zu byte%s differ%s:\n", offsets.size(), offsets.size() == 1 ? "" : "s",
                 offsets.size() == 1 ? "s" : "");
    for (size_t offset : offsets)
        std::fprintf(out, "  %s: %s %s, %s %s\n", Offset(offset).c_str(), a.tag.c_str(), Hex(a.image[offset]).c_str(),
                     b.tag.c_str(), Hex(b.image[offset]).c_str());
    // Both configurations are decoded in full, even when the differing bytes lie outside them, so
    // the two cards can be compared by meaning as well as by byte.
    for (const Side *s : {&a, &b}) {
        std::fprintf(out, "%s:\n", s->tag.c_str());
        PrintConfiguration(out, s->image);
    }
}

// "card (emulated back-end)", as `read` heads its dump.
std::string CardSource() {
    // The label comes from the setting, read anew at each call, not from the open session. An
    // unset or refused value reads as empty and is shown as "emulated".
    std::string backend = korin::Setting("KORIN_BACKEND");
    return "card (" + (backend.empty() ? std::string("emulated") : backend) + " back-end)";
}
std::string CardName() { return "the " + CardSource(); }

// Brings the card's bus up; the caller releases it with korin::CoreFree.
bool OpenCard(const Io &io) {
    std::string why;
    // CoreInit hands its reason back through why; for the transfers that follow, the reason is
    // fetched from LastFailure instead.
    if (korin::CoreInit(&why)) return true;
    std::fprintf(io.err, "korin-eeprom: cannot reach the card: %s\n", Printable(why).c_str());
    return false;
}

// Needs a bus that is already up, and leaves it up on failure too: releasing it stays with whoever
// opened it.
bool ReadCard(const Io &io, std::vector<uint8_t> *image) {
    if (korin::CoreReadAll(image)) return true;
    std::fprintf(io.err, "korin-eeprom: the card's EEPROM did not answer: %s\n", korin::LastFailure().c_str());
    return false;
}

// The whole card, read through a bus brought up and released for it.
bool ReadWholeCard(const Io &io, std::vector<uint8_t> *image) {
    if (!OpenCard(io)) return false;
    bool ok = ReadCard(io, image);
    // Released whether or not the read succeeded, so a failed read does not keep the card held.
    korin::CoreFree();
    return ok;
}

// Prints the reason itself, so a caller has just the exit status to choose: Show and Restore
// return 1, Diff returns 2 because 1 there means that the images differ.
bool ReadImageOrSay(const Io &io, const std::string &path, std::vector<uint8_t> *image) {
    std::string why;
    if (ReadImageFile(path, image, &why)) return true;
    std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
    return false;
}

int Show(const Io &io, const std::string &path) {
    std::vector<uint8_t> image;
    if (!ReadImageOrSay(io, path, &image)) return 1;
    PrintImage(io.out, image, path);
    return 0;
}

int Read(const Io &io) {
    std::vector<uint8_t> image;
    if (!ReadWholeCard(io, &image)) return 1;
    PrintImage(io.out, image, CardSource());
    return 0;
}

// As cmp: 0 equal, 1 different, 2 trouble.
int Diff(const Io &io, const std::string &a, const std::string &b) {
    Side sides[2] = {{"A", a, {}}, {"B", b, {}}};
    std::optional<std::vector<uint8_t>> card;
    for (Side &s : sides) {
        // The bare word is taken for the card, so a file of that name must be given another way,
        // such as ./card.
        if (s.name == "card") {
            // Read once, so "diff card card" compares the card with itself.
            if (!card) {
                card.emplace();
                if (!ReadWholeCard(io, &*card)) return 2;
            }
            s.image = *card;
            // Replaced after the comparison above, so the messages name the card and its back-end
            // rather than the word typed.
            s.name = CardName();
        } else if (!ReadImageOrSay(io, s.name, &s.image)) {
            return 2;
        }
    }
    std::vector<size_t> offsets = Differences(sides[0].image, sides[1].image);
    if (offsets.empty()) {
        std::fprintf(io.out, "%s and %s hold the same 256 bytes\n", sides[0].name.c_str(), sides[1].name.c_str());
        return 0;
    }
    PrintDifferences(io.out, sides[0], sides[1], offsets);
    return 1;
}

// The signal that asked a restore to stop; 0 while none has.
volatile std::sig_atomic_t g_stopSignal = 0;

// Does nothing but store the number, since little else is allowed inside a signal handler; the
// restore acts on it at its next check. A second signal overwrites the first, so the last one
// decides the message and the exit status.
extern "C" void OnStopSignal(int signo) { g_stopSignal = signo; }

#ifdef _WIN32
const int kStopSignals[] = {SIGINT, SIGTERM};
#else
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#endif
constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

const char *SignalName(int signo) {
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifndef _WIN32
    case SIGHUP: return "SIGHUP";
#endif
    default: return "a signal";
    }
}

// While a restore runs, the signals that would end it only ask it to stop:
// a write cut short, or a card still locked and its lock file left, must
// not happen, and the user must learn how far it got. The handlers the
// process had come back when the restore ends.
class StopSignals {
public:
    StopSignals() {
        // Cleared before the handlers go in: cleared afterwards, a signal arriving in between
        // would be lost.
        g_stopSignal = 0;
        for (size_t i = 0; i < kStopSignalCount; ++i) {
#ifdef _WIN32
            old_[i] = std::signal(kStopSignals[i], OnStopSignal);
#else
            // Restarted calls: the card's bus and files go on undisturbed,
            // and the byte being written is finished.
            struct sigaction sa {};
            sa.sa_handler = OnStopSignal;
            sa.sa_flags = SA_RESTART;
            sigemptyset(&sa.sa_mask);
            // The former action is kept under the same index as its signal, which is how the
            // destructor pairs them again.
            sigaction(kStopSignals[i], &sa, &old_[i]);
#endif
        }
    }
    ~StopSignals() {
        for (size_t i = 0; i < kStopSignalCount; ++i) {
#ifdef _WIN32
            std::signal(kStopSignals[i], old_[i]);
#else
            sigaction(kStopSignals[i], &old_[i], nullptr);
#endif
        }
    }
    // A copy would put the saved handlers back a second time, and possibly while the restore still
    // runs.
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    static int Stopped() { return g_stopSignal; }

private:
#ifdef _WIN32
    void (*old_[kStopSignalCount])(int);
#else
    struct sigaction old_[kStopSignalCount];
#endif
};

// Waits until a line can be read from in, or a stop signal came. The
// signals are held off until the wait itself lets them in, so one that
// comes just before it cannot leave the wait blocked.
bool WaitForAnswer(FILE *in) {
#ifndef _WIN32
    const int fd = fileno(in);
    // A stream without a descriptor cannot be polled, so the wait is skipped and the read that
    // follows does any blocking.
    if (fd < 0) return StopSignals::Stopped() == 0;
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signo : kStopSignals) sigaddset(&stops, signo);
    // From here a stop signal stays pending instead of running its handler. One that came earlier
    // is seen by the loop's check, and a later one is delivered inside ppoll, which swaps the
    // former mask in for the length of its wait.
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    while (!StopSignals::Stopped()) {
        pollfd p{fd, POLLIN, 0};
        const int r = ppoll(&p, 1, nullptr, &before);
        // Input, end of file or a real error ends the wait. EINTR goes round again, where the
        // loop's condition tells a stop signal from an unrelated one; ppoll reports EINTR even for
        // handlers set with SA_RESTART.
        if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    // A stop signal still pending is delivered as the former mask returns, provided that mask lets
    // it through, so the flag must be read after this line.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#else
    (void)in;
#endif
    return StopSignals::Stopped() == 0;
}

enum class Answer { Yes, No, Stopped };

// Anything but a clear yes counts as No: an empty line, end of input or any other word.
Answer Confirmed(const Io &io, size_t count) {
    std::fprintf(io.out, "Write %zu byte%s to the card? [y/N] ", count, count == 1 ? "" : "s");
    // The prompt ends without a newline, so a buffered stream could hold it back while the program
    // already waits for the answer.
    std::fflush(io.out);
    char answer[64];
    // The order matters: after a stop signal fgets is not called, as it could block for a line
    // nobody will type.
    const bool got = WaitForAnswer(io.in) && std::fgets(answer, sizeof answer, io.in);
    // Looked at before the answer, so a signal wins even over a "y" that has already been read.
    if (StopSignals::Stopped()) {
        std::fprintf(io.out, "\n");
        return Answer::Stopped;
    }
    if (!got) {
        std::fprintf(io.out, "\n");
        return Answer::No;
    }
    // Line ends and trailing spaces are stripped below, so "y \r\n" counts as "y"; leading spaces
    // are kept and make the answer a No.
    std::string a(answer);
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
    return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES" ? Answer::Yes : Answer::No;
}

// The exit status of a restore a signal stopped, as a shell reports a
// program the signal ended.
int StoppedStatus() { return 128 + StopSignals::Stopped(); }

// For stops before the write loop is reached. SIGINT, number 2, gives status 130, and SIGTERM,
// number 15, gives 143.
int StoppedBeforeWriting(const Io &io) {
    std::fprintf(io.err, "korin-eeprom: interrupted (%s); nothing written\n", SignalName(StopSignals::Stopped()));
    return StoppedStatus();
}

// What a stopped restore did: the bytes it wrote, the bytes that still
// differ, as the card now answers, and the way back.
int StoppedWhileWriting(const Io &io, const std::string &path, const std::vector<uint8_t> &wanted, size_t written,
                        size_t total, const std::string &backup) {
    // The card is read afresh, so the bus must still be up. The number still differing is thus
    // what the card answers, not total minus written; if the read fails, the message still names
    // the backup.
    std::vector<uint8_t> now;
    std::string differ;
    if (korin::CoreReadAll(&now))
        differ = std::to_string(Differences(now, wanted).size()) + " still differ from " + path;
    else
        differ = "reading the card back failed (" + korin::LastFailure() + ")";
    std::fprintf(io.err,
                 "korin-eeprom: interrupted (%s): %zu of %zu bytes written, %s\n"
                 "korin-eeprom: the card as it was is in %s; to go back: korin-eeprom restore %s\n",
                 SignalName(StopSignals::Stopped()), written, total, differ.c_str(), backup.c_str(), backup.c_str());
    return StoppedStatus();
}

// Leaves the bus open on every return; Restore releases it. Returns 0 when the card holds the
// file, 2 when it cannot ask, 128 plus the signal's number when stopped, and 1 for a refusal or a
// failure.
int RestoreOnOpenCard(const Io &io, const std::string &path, const std::vector<uint8_t> &wanted, bool yes) {
    std::vector<uint8_t> card;
    if (!ReadCard(io, &card)) return 1;
    std::vector<size_t> offsets = Differences(card, wanted);
    // Ends before the question and the backup, so restoring an image the card already holds costs
    // no write and leaves no new file.
    if (offsets.empty()) {
        std::fprintf(io.out, "%s already holds %s; nothing written\n", CardName().c_str(), path.c_str());
        return 0;
    }
    PrintDifferences(io.out, {"card", CardName(), card}, {"file", path, wanted}, offsets);
    if (!yes) {
        // Checked before asking, so that piped input is not taken for consent.
        if (!io.terminal) {
            std::fprintf(io.err,
                         "korin-eeprom: no terminal to ask whether to write %zu byte%s; nothing written "
                         "(add --yes to write without asking)\n",
                         offsets.size(), offsets.size() == 1 ? "" : "s");
            return 2;
        }
        switch (Confirmed(io, offsets.size())) {
        case Answer::Yes:
            break;
        case Answer::No:
            std::fprintf(io.out, "Nothing written.\n");
            return 1;
        case Answer::Stopped:
            return StoppedBeforeWriting(io);
        }
    }
    // With --yes no question is asked, so this is the first look at a signal that came while the
    // card was read or the differences were printed.
    if (StopSignals::Stopped()) return StoppedBeforeWriting(io);

    // The way back is known before the first byte changes.
    if (!korin::CoreBackUp()) {
        std::fprintf(io.err, "korin-eeprom: %s; nothing written\n", korin::LastFailure().c_str());
        return 1;
    }
    // A copy, since LastBackupPath returns a reference into the core's state, while the later
    // messages need the path of this backup.
    const std::string backup = korin::LastBackupPath();
    std::fprintf(io.out, "Backup of the card as it was: %s\n", backup.c_str());
    // Pushes the path out before any byte changes, so the user has it even if the program dies
    // during the writes.
    std::fflush(io.out);
    if (StopSignals::Stopped()) return StoppedBeforeWriting(io);

    size_t written = 0;
    for (size_t offset : offsets) {
        // Checked between bytes, so a write under way is completed and counted first. With 3 of 10
        // written, the fourth is not begun.
        if (StopSignals::Stopped()) return StoppedWhileWriting(io, path, wanted, written, offsets.size(), backup);
        if (korin::CoreWrite(kEepromDevice, (uint8_t)offset, wanted[offset])) {
            ++written;
            continue;
        }
        // Fetched before the read below, which may fail in turn and replace the reason.
        std::string why = korin::LastFailure();
        uint8_t found = 0;
        std::string foundText = korin::CoreRead(kEepromDevice, (uint8_t)offset, &found)
                                    ? Hex(found)
                                    : std::string("nothing (the card did not answer)");
        std::fprintf(io.err,
                     "korin-eeprom: writing offset %s failed (%s): expected %s, found %s; %zu of %zu bytes "
                     "written\n"
                     "korin-eeprom: the card as it was is in %s; to go back: korin-eeprom restore %s\n",
                     Offset(offset).c_str(), Printable(why).c_str(), Hex(wanted[offset]).c_str(), foundText.c_str(),
                     written, offsets.size(), backup.c_str(), backup.c_str());
        // Gives up at the first failed byte: the bytes before it keep their new values, those
        // after it are untouched, and the backup is the way back.
        return 1;
    }

    // All 256 bytes are compared, not just those written, so a byte that changed elsewhere on the
    // card is noticed too.
    std::vector<uint8_t> after;
    if (!korin::CoreReadAll(&after)) {
        std::fprintf(io.err,
                     "korin-eeprom: %zu bytes written, but reading them back failed (%s); the card as it was "
                     "is in %s\n",
                     written, korin::LastFailure().c_str(), backup.c_str());
        return 1;
    }
    std::vector<size_t> wrong = Differences(after, wanted);
    if (!wrong.empty()) {
        for (size_t offset : wrong)
            std::fprintf(io.err, "korin-eeprom: read back offset %s: expected %s, found %s\n",
                         Offset(offset).c_str(), Hex(wanted[offset]).c_str(), Hex(after[offset]).c_str());
        std::fprintf(io.err,
                     "korin-eeprom: the card does not hold %s; the card as it was is in %s; to go back: "
                     "korin-eeprom restore %s\n",
                     path.c_str(), backup.c_str(), backup.c_str());
        return 1;
    }
    std::fprintf(io.out, "Wrote %zu byte%s; the card now holds %s\n", written, written == 1 ? "" : "s",
                 path.c_str());
    return 0;
}

int Restore(const Io &io, const std::vector<std::string> &args) {
    std::string path;
    bool yes = false;
    // Starts at 1 because args[0] is the command itself. The file and --yes may come in either
    // order; a second file, a repeated --yes or any other word starting with a dash is a usage
    // error.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--yes" && !yes) {
            yes = true;
        } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            return Usage(io, false);
        }
    }
    if (path.empty()) return Usage(io, false);
    std::vector<uint8_t> wanted;
    // The file is judged before the card is touched at all.
    if (!ReadImageOrSay(io, path, &wanted)) return 1;
    // From here on the card is held: a signal must let it go properly.
    StopSignals stopSignals;
    if (!OpenCard(io)) return 1;
    int status = RestoreOnOpenCard(io, path, wanted, yes);
    // Runs while stopSignals is still alive, so the former handlers return after the card has been
    // let go. The status was worked out before that, while the flag still belonged to this
    // restore.
    korin::CoreFree();
    return status;
}


int ListBackups(const Io &io) {
    std::string dir, why;
    if (!korin::StateDir(&dir, &why)) {
        std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return 1;
    }
    // One line of the listing with its sort keys. instant and time come from the backup's name
    // where it gives a time, otherwise from the file's modification time.
    struct Entry {
        std::string name, time;
        std::int64_t instant;  // seconds since the epoch
        std::int64_t mtime;    // ns
        long count;
        bool regular;
        std::uint64_t size;
    };
    std::vector<Entry> entries;
    std::vector<korin::files::DirEntry> listed;
    if (!korin::files::ListDirectory(dir, &listed, &why)) {
        std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
        return 1;
    }
    for (const korin::files::DirEntry &f : listed) {
        const std::string &name = f.name;
        // Other files may share the directory, such as the emulated card's image at its default
        // place.
        if (!korin::IsBackupName(name)) continue;
        // instant starts as the file's time cut to whole seconds: 5,250,000,000 ns gives 5. The
        // block below replaces it when the name carries a time.
        Entry e{name, "", f.modified_ns / 1000000000, f.modified_ns, korin::BackupNameCount(name), f.regular, f.size};
        if (std::optional<korin::BackupNameTime> t = korin::BackupTimeFromName(name)) {
            e.instant = t->seconds;
            e.time = t->shown;
        } else {
            // A modification time of 0 is taken as unknown; such an entry keeps instant 0 and so
            // sorts after those with later times.
            e.time = f.modified_ns == 0 ? std::string("time unknown")
                                        : korin::FormatLocalTime(e.instant, "%Y-%m-%d %H:%M:%S");
        }
        entries.push_back(e);
    }
    // By the instant, which a name gives to the second; within a second the
    // file's time, then the process's own count decide.
    std::sort(entries.begin(), entries.end(), [](const Entry &x, const Entry &y) {
        if (x.instant != y.instant) return x.instant > y.instant;
        if (x.mtime != y.mtime) return x.mtime > y.mtime;
        if (x.count != y.count) return x.count > y.count;
        // Names within a directory differ, so this last key gives entries that tie on all the
        // others a fixed order.
        return x.name > y.name;
    });
    if (entries.empty()) {
        std::fprintf(io.out, "No backups in %s\n", Printable(dir).c_str());
        return 0;
    }
    std::fprintf(io.out, "Backups in %s, newest first:\n", Printable(dir).c_str());
    for (const Entry &e : entries) {
        std::string path = korin::files::Join(dir, e.name);
        std::vector<uint8_t> image;
        // Filled by the read but not printed: an entry that cannot be read as an image is listed
        // as "not a card image" and the listing goes on.
        std::string why;
        // A link or a special file is listed, but never followed, opened or
        // read as a size; a file swapped for a link meanwhile is refused too.
        std::string sizeText = e.regular ? std::to_string(e.size) + " bytes" : "-";
        const bool isImage = e.regular && korin::ReadImageFile(path, &image, &why, korin::files::Links::Refuse) ==
                                              korin::ImageRead::Read;
        std::string codes = isImage ? "codes: " + MatchingCodes(image) : "not a card image";
        std::fprintf(io.out, "  %s  %s  %s  %s\n", e.time.c_str(), sizeText.c_str(), Printable(e.name).c_str(),
                     codes.c_str());
    }
    return 0;
}

}  // namespace

// Reduces the core's result to yes or no: any outcome other than Read becomes false, with the
// reason left to *why.
bool ReadImageFile(const std::string &path, std::vector<uint8_t> *image, std::string *why) {
    return korin::ReadImageFile(path, image, why) == korin::ImageRead::Read;
}

// A known command with the wrong number of arguments matches no branch and falls through to the
// usage error at the end.
int Run(const std::vector<std::string> &args, const Io &io) {
    if (args.empty()) return Usage(io, false);
    const std::string &command = args[0];
    const size_t n = args.size();
    if (command == "--help" || command == "-h") return n == 1 ? Usage(io, true) : Usage(io, false);
    if (command == "show" && n == 2) return Show(io, args[1]);
    if (command == "show" && n == 1) {
        std::string path, why;
        // Finds the file from the settings without bringing up the bus, so this works on the
        // stored image whichever back-end is chosen.
        if (!korin::EmulatedImagePath(&path, &why)) {
            std::fprintf(io.err, "korin-eeprom: %s\n", Printable(why).c_str());
            return 1;
        }
        return Show(io, path);
    }
    if (command == "read" && n == 1) return Read(io);
    if (command == "diff" && n == 3) return Diff(io, args[1], args[2]);
    // Passed on whatever the argument count, because Restore sorts out its optional --yes itself.
    if (command == "restore") return Restore(io, args);
    if (command == "list-backups" && n == 1) return ListBackups(io);
    return Usage(io, false);
}

}  // namespace korin_tool
