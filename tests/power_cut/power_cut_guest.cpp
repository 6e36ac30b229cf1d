// The guest half of the power-cut test, run inside the VM that
// scripts/test-power-cut.sh boots, with the file system under the kernel's
// log-writes target.
//
//   power_cut_guest copy IMAGE DEVICE...
//     Puts the file system as made onto the RAM disks it is written and
//     judged on.
//
//   power_cut_guest write DIR STEPS LOGGED-DEVICE
//     Does what the program and korin-eeprom write to disk, STEPS steps,
//     each through the code they use: the driver library loaded by its
//     file name (KORIN_HWInit, six paced KORIN_I2CWrite2, the read-back and
//     KORIN_Free: the library backs the card up before its first write and
//     replaces the card's image at each), the twelve profile entries as the
//     dialog writes them, and korin-eeprom restore of the backup the run
//     made. The rounds alternate between two catalogue rows, so every value
//     that can change does. Once a step has returned it puts a mark into the
//     log, "pc-N-SUM", SUM a tag of the files it left, and says so on the
//     console. DIR must be on LOGGED-DEVICE.
//
//   power_cut_guest judge ext4|xfs LOG STATE WORK CHECK-LOG DIR-NAME STEPS STATES SEED
//     Does the same steps again from nothing, on a RAM disk, and checks each
//     against the sum the writer marked. Then builds STATES crash states
//     from LOG, one after another, on STATE, and mounts each from WORK, a
//     copy, which CHECK-LOG records the writes to so that they can be
//     taken back. For each: the mount replays the journal, the file
//     system's checker must find it clean, and DIR-NAME must hold, byte
//     for byte, the files after the step the last mark before the cut
//     reported or after the step in flight, the card's image at most
//     part-way through the bytes that step writes in offset order, and its
//     backup on disk before the card's image changed; then a new
//     programming run, its profile entries and korin-eeprom list-backups
//     must work on it. It prints "pc-state: K/N WHERE: ok|FAIL SUMMARY"
//     for each, after "pc-state: detail" lines that say more, and at the
//     end "pc-judge: FS N states judged, F failed".
#include "catalogue/card_catalogue.h"
#include "programming/product_info.h"
#include "driver/backup.h"
#include "driver/korin_driver.h"
#include "layer/portable/winapi.h"
#include "tests/power_cut/crash_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const char kProfileName[] = "KorinTV2K.ini";
const char kLibraryName[] = "KorinTV2K.dll";
const char kImageName[] = "card-eeprom.bin";
constexpr std::size_t kImageSize = 256;

// One round: bring the card up, six writes, read back and release, twelve
// profile entries, restore.
constexpr int kWriteSteps = int(kProgrammedByteCount);
constexpr int kProfileSteps = 12;
constexpr int kStepsPerRound = 1 + kWriteSteps + 1 + kProfileSteps + 1;

// ---- the console -------------------------------------------------------------

void Say(const std::string &line) {
    std::string text = line + "\n";
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        p += n;
        left -= std::size_t(n);
    }
}

// ---- files -------------------------------------------------------------------

std::optional<Bytes> ReadFile(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    Bytes bytes;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return bytes;
}

std::vector<std::string> ListNames(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent *e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::set<std::string> BackupNames(const std::string &stateDir) {
    std::set<std::string> names;
    for (const std::string &name : ListNames(stateDir))
        if (korin::IsBackupName(name)) names.insert(name);
    return names;
}

// A scratch file a save leaves behind when it is cut short.
bool IsScratchName(const std::string &name) { return name[0] == '.' && name.find(".tmp-") != std::string::npos; }

// FNV-1a, as a short tag of a file's bytes in the console's lines.
uint32_t Sum(const std::optional<Bytes> &bytes) {
    if (!bytes) return 0;
    uint32_t h = 2166136261u;
    for (uint8_t b : *bytes) h = (h ^ b) * 16777619u;
    return h;
}

std::string Hex32(uint32_t v) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// ---- what a directory holds ----------------------------------------------------

struct Layout {
    std::string dir;
    std::string ConfigHome() const { return dir + "/config"; }
    std::string Profile() const { return ConfigHome() + "/dalcrest/" + kProfileName; }
    std::string State() const { return dir + "/state"; }
    std::string Image() const { return State() + "/" + kImageName; }
};

struct DiskState {
    std::optional<Bytes> profile;
    std::optional<Bytes> image;
    std::vector<std::string> backups;  // their contents, sorted: names are not compared
    std::vector<std::string> scratch;
    std::vector<std::string> others;
};

DiskState Snapshot(const Layout &at) {
    DiskState s;
    s.profile = ReadFile(at.Profile());
    s.image = ReadFile(at.Image());
    for (const std::string &name : ListNames(at.State())) {
        if (korin::IsBackupName(name)) {
            std::optional<Bytes> b = ReadFile(at.State() + "/" + name);
            s.backups.push_back(b ? std::string(b->begin(), b->end()) : std::string());
        } else if (IsScratchName(name)) {
            s.scratch.push_back("state/" + name);
        } else if (name != kImageName) {
            s.others.push_back("state/" + name);
        }
    }
    for (const std::string &name : ListNames(at.ConfigHome() + "/dalcrest")) {
        if (IsScratchName(name)) {
            s.scratch.push_back("config/dalcrest/" + name);
        } else if (name != kProfileName) {
            s.others.push_back("config/dalcrest/" + name);
        }
    }
    std::sort(s.backups.begin(), s.backups.end());
    return s;
}

// What the console line of a step carries about the disk after it.
uint32_t StateSum(const DiskState &s) {
    return Sum(s.profile) * 31u + Sum(s.image) * 7u + uint32_t(s.backups.size());
}

// ---- the driver library, as the dialog uses it -------------------------------

template <typename Fn>
Fn Resolve(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(module, name)));
}

struct Driver {
    HMODULE module = nullptr;
    PFN_KORIN_HWINIT hwInit = nullptr;
    PFN_KORIN_I2CWRITE2 write = nullptr;
    PFN_KORIN_I2CREAD2 read = nullptr;
    PFN_KORIN_DELAY delay = nullptr;
    PFN_KORIN_FREE free = nullptr;
    PFN_KORIN_LASTERROR lastError = nullptr;

    bool Load(std::string *why) {
        module = ::LoadLibraryA(kLibraryName);
        if (!module) {
            *why = std::string("cannot load ") + kLibraryName;
            return false;
        }
        hwInit = Resolve<PFN_KORIN_HWINIT>(module, KORIN_NAME_HWINIT);
        write = Resolve<PFN_KORIN_I2CWRITE2>(module, KORIN_NAME_I2CWRITE2);
        read = Resolve<PFN_KORIN_I2CREAD2>(module, KORIN_NAME_I2CREAD2);
        delay = Resolve<PFN_KORIN_DELAY>(module, KORIN_NAME_DELAY);
        free = Resolve<PFN_KORIN_FREE>(module, KORIN_NAME_FREE);
        lastError = Resolve<PFN_KORIN_LASTERROR>(module, KORIN_NAME_LASTERROR);
        if (hwInit && write && read && delay && free && lastError) return true;
        *why = std::string(kLibraryName) + " lacks an entry point";
        return false;
    }

    std::string Failure(const char *call) const {
        char buf[512] = "";
        lastError(buf, sizeof buf);
        return std::string(call) + " failed: " + buf;
    }
};

// ---- korin-eeprom --------------------------------------------------------------

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs a program with its output captured; argv[0] is the program's name.
ToolRun RunProgram(const std::string &path, const std::vector<std::string> &args) {
    ToolRun run;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return run;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipefd[1], STDOUT_FILENO);
        ::dup2(pipefd[1], STDERR_FILENO);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        std::string name = path.substr(path.rfind('/') + 1);
        std::vector<char *> argv{const_cast<char *>(name.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.output.append(buf, std::size_t(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

ToolRun RunTool(const std::string &tool, const std::vector<std::string> &args) { return RunProgram(tool, args); }

// ---- the steps -------------------------------------------------------------------

// Two rows apart in as many profile entries as the catalogue allows (no
// two are apart in all: 0xFC is 0 for every row, and few fields are free),
// and a third one, unlike both, for the run after the cut. Blank rows are
// left out: on an erased card they would change nothing.
struct Rows {
    const CARD_ENTRY *a = nullptr, *b = nullptr, *c = nullptr;
};

int ValuesApart(const CARD_ENTRY &x, const CARD_ENTRY &y) {
    std::vector<PRODUCT_INFO_ENTRY> ex = ProductInfoEntries(x, true), ey = ProductInfoEntries(y, true);
    int apart = 0;
    for (std::size_t i = 0; i < ex.size(); ++i) apart += ex[i].value != ey[i].value;
    return apart;
}

Rows ChooseRows() {
    Rows rows;
    int best = 0;
    for (const CARD_ENTRY &x : g_cardTable)
        for (const CARD_ENTRY &y : g_cardTable)
            if (!IsBlankRow(x) && !IsBlankRow(y) && ValuesApart(x, y) > best) {
                best = ValuesApart(x, y);
                rows.a = &x;
                rows.b = &y;
            }
    best = 0;
    for (const CARD_ENTRY &z : g_cardTable) {
        if (IsBlankRow(z)) continue;
        const int apart = std::min(ValuesApart(*rows.a, z), ValuesApart(*rows.b, z));
        if (apart > best) {
            best = apart;
            rows.c = &z;
        }
    }
    return rows;
}

class Writer {
public:
    Writer(const Driver &driver, const Rows &rows, std::string tool) : d_(driver), rows_(rows), tool_(std::move(tool)) {}

    // Points the profile service and the library at the directory.
    static void Use(const Layout &at) {
        ::setenv("HOME", at.dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", at.ConfigHome().c_str(), 1);
        ::setenv("KORIN_STATE_DIR", at.State().c_str(), 1);
        ::unsetenv("KORIN_EEPROM_IMAGE");
        // The card is the emulated one, in the state directory, whatever
        // the library's default.
        ::setenv("KORIN_BACKEND", "emulated", 1);
    }

    static std::string StepName(int n) {
        const int round = n / kStepsPerRound, s = n % kStepsPerRound;
        std::string name = "r" + std::to_string(round) + " ";
        if (s == 0) return name + "init";
        if (s <= kWriteSteps) return name + "write " + Offset(s - 1);
        if (s == kWriteSteps + 1) return name + "verify";
        // Every row has the same keys and offsets.
        if (s < kStepsPerRound - 1)
            return name + "profile " + ProductInfoEntries(g_cardTable[0], true)[std::size_t(s - kWriteSteps - 2)].key;
        return name + "restore";
    }

    // Step n of the endless sequence, in the directory Use chose.
    bool Step(const Layout &at, int n, std::string *why) {
        const CARD_ENTRY &row = (n / kStepsPerRound) % 2 == 0 ? *rows_.a : *rows_.b;
        return StepOfRound(at, n % kStepsPerRound, row, why);
    }

    // Ends a session a step left open, so that the next one starts afresh
    // where Use points.
    void Release() { d_.free(); }

    // A round's programming run and its profile entries for row, without
    // the restore, as after the cut; *backup gets the backup it made.
    bool ProgrammingRun(const Layout &at, const CARD_ENTRY &row, std::string *backup, std::string *why) {
        for (int s = 0; s < kStepsPerRound - 1; ++s)
            if (!StepOfRound(at, s, row, why)) return false;
        *backup = runBackup_;
        return true;
    }

private:
    bool StepOfRound(const Layout &at, int s, const CARD_ENTRY &row, std::string *why) {
        if (s == 0) {
            backupsBefore_ = BackupNames(at.State());
            return Init(why);
        }
        if (s <= kWriteSteps) {
            if (!WriteByte(row, s - 1, why)) return false;
            return s != 1 || FindNewBackup(at, why);
        }
        if (s == kWriteSteps + 1) return Verify(row, why);
        if (s < kStepsPerRound - 1) {
            const PRODUCT_INFO_ENTRY e = ProductInfoEntries(row, true)[std::size_t(s - kWriteSteps - 2)];
            if (::WritePrivateProfileStringA(kProductInfoSection, e.key, e.value.c_str(), kProfileName)) return true;
            *why = std::string("WritePrivateProfileStringA ") + e.key + "=" + e.value + " failed, error " +
                   std::to_string(::GetLastError());
            return false;
        }
        ToolRun run = RunTool(tool_, {"restore", runBackup_, "--yes"});
        if (run.status == 0) return true;
        *why = "korin-eeprom restore " + runBackup_ + " --yes: exit status " + std::to_string(run.status) + ": " +
               run.output;
        return false;
    }

    static std::string Offset(int i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", ProgrammedBytes(g_cardTable[0])[std::size_t(i)].offset);
        return buf;
    }

    bool Init(std::string *why) {
        if (!d_.hwInit()) {
            *why = d_.Failure(KORIN_NAME_HWINIT);
            return false;
        }
        if (!d_.delay(20)) {
            *why = d_.Failure(KORIN_NAME_DELAY);
            return false;
        }
        return true;
    }

    bool WriteByte(const CARD_ENTRY &row, int i, std::string *why) {
        const EEPROM_BYTE b = ProgrammedBytes(row)[std::size_t(i)];
        if (!d_.write(kEepromDevice, b.offset, b.value)) {
            *why = d_.Failure(KORIN_NAME_I2CWRITE2);
            return false;
        }
        if (i < kWriteSteps - 1 && !d_.delay(2)) {
            *why = d_.Failure(KORIN_NAME_DELAY);
            return false;
        }
        return true;
    }

    // The library names its backups; the new one is the name that was not
    // there before the first write.
    bool FindNewBackup(const Layout &at, std::string *why) {
        std::vector<std::string> added;
        for (const std::string &name : BackupNames(at.State()))
            if (!backupsBefore_.count(name)) added.push_back(name);
        if (added.size() != 1) {
            *why = "the first write made " + std::to_string(added.size()) + " new backup-*.bin files, not 1";
            return false;
        }
        runBackup_ = at.State() + "/" + added[0];
        return true;
    }

    bool Verify(const CARD_ENTRY &row, std::string *why) {
        for (const EEPROM_BYTE &b : ProgrammedBytes(row)) {
            unsigned char found = 0;
            if (!d_.read(kEepromDevice, b.offset, &found) || found != b.value) {
                *why = "the read-back of offset " + std::to_string(b.offset) + " failed or differs";
                return false;
            }
        }
        d_.free();
        return true;
    }

    const Driver &d_;
    Rows rows_;
    std::string tool_;
    std::set<std::string> backupsBefore_;
    std::string runBackup_;
};

std::string ToolBeside(const char *argv0) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, std::size_t(n)) : std::string(argv0);
    std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/korin-eeprom";
}

bool Prepare(Driver *driver, Rows *rows, std::string *why) {
    *rows = ChooseRows();
    if (!rows->a || !rows->c) {
        *why = "the catalogue has no two rows apart in any value";
        return false;
    }
    return driver->Load(why);
}

// The writer's disk must be the one the log records: a directory anywhere
// else would give a log of nothing, and states that judge nothing.
bool OnDevice(const std::string &dir, const std::string &device, std::string *why) {
    struct stat d, b;
    if (::stat(device.c_str(), &b) != 0 || !S_ISBLK(b.st_mode)) {
        *why = device + " is no block device";
        return false;
    }
    if (::stat(dir.c_str(), &d) != 0) {
        *why = dir + " is not there: " + std::strerror(errno);
        return false;
    }
    if (d.st_dev != b.st_rdev) {
        *why = dir + " is not on " + device + ": the disk is not mounted there";
        return false;
    }
    return true;
}

// One word: the target takes a mark's text as one argument.
std::string MarkText(int n, uint32_t sum) { return "pc-" + std::to_string(n) + "-" + Hex32(sum); }

int Write(const std::string &dir, int steps, const std::string &device, const char *argv0) {
    Driver driver;
    Rows rows;
    std::string why;
    if (!Prepare(&driver, &rows, &why) || !OnDevice(dir.substr(0, dir.rfind('/')), device, &why)) {
        Say("pc: writer FAIL " + why);
        return 1;
    }
    const Layout at{dir};
    Writer::Use(at);
    Writer writer(driver, rows, ToolBeside(argv0));
    const std::string name = device.substr(device.rfind('/') + 1);
    Say("pc: writer start steps-per-round=" + std::to_string(kStepsPerRound) + " rows " + rows.a->code + " " +
        rows.b->code);
    for (int n = 0; n < steps; ++n) {
        if (!writer.Step(at, n, &why)) {
            Say("pc: writer FAIL step " + std::to_string(n) + " (" + Writer::StepName(n) + "): " + why);
            return 1;
        }
        const uint32_t sum = StateSum(Snapshot(at));
        // The mark goes into the log after every write the step waited
        // for: a state before it may lose the step, one after it may not.
        ToolRun mark = RunProgram("/bin/dmsetup", {"message", name, "0", "mark", MarkText(n, sum)});
        if (mark.status != 0) {
            Say("pc: writer FAIL dmsetup message " + name + " 0 mark: " + mark.output);
            return 1;
        }
        Say("pc: done " + std::to_string(n) + " " + Hex32(sum) + " " + Writer::StepName(n));
    }
    writer.Release();
    Say("pc: writer end");
    return 0;
}

// ---- the check -------------------------------------------------------------------

std::string Describe(const std::optional<Bytes> &file) {
    if (!file) return "missing";
    if (file->empty()) return "empty";
    return std::to_string(file->size()) + " bytes";
}

std::string Printable(const Bytes &bytes) {
    std::string out;
    for (uint8_t b : bytes) {
        if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b >= 0x20 && b < 0x7F) {
            out += char(b);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b);
            out += buf;
        }
    }
    return out;
}

class Verdict {
public:
    void Note(const std::string &s) { notes_.push_back(s); }
    void Fail(const std::string &s) { failures_.push_back(s); }
    void Detail(const std::string &s) { Say("pc-state: detail " + s); }
    bool Passed() const { return failures_.empty(); }
    int End(const std::string &prefix = "pc-judge: ") {
        const std::vector<std::string> &parts = failures_.empty() ? notes_ : failures_;
        std::string text;
        for (const std::string &p : parts) text += (text.empty() ? "" : "; ") + p;
        Say(prefix + (failures_.empty() ? "ok " : "FAIL ") + text);
        return failures_.empty() ? 0 : 1;
    }

private:
    std::vector<std::string> notes_, failures_;
};

// The images a cut may leave while the card goes from `from` to `to`: the
// bytes that differ are written one by one, lowest offset first.
std::vector<std::optional<Bytes>> ImagesOnTheWay(const std::optional<Bytes> &from, const std::optional<Bytes> &to) {
    std::vector<std::optional<Bytes>> way{from};
    if (from == to) return way;
    if (!from || !to || from->size() != to->size()) {
        way.push_back(to);
        return way;
    }
    Bytes now = *from;
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == (*to)[i]) continue;
        now[i] = (*to)[i];
        way.push_back(now);
    }
    return way;
}

// What each step of the replay left, to name the step a file on disk
// belongs to when it is neither of the two it may be.
struct History {
    std::vector<std::optional<Bytes>> profiles, images;
    int last = -1;

    // files[n] is the file after step n; the files after steps last and
    // last + 1 are the ones allowed, so look before them.
    static std::string Earlier(const std::vector<std::optional<Bytes>> &files, int last,
                               const std::optional<Bytes> &found) {
        for (std::size_t n = std::size_t(std::max(last, 0)); n-- > 0;)
            if (files[n] == found)
                return ": it is the file after step " + std::to_string(n) + " (" + Writer::StepName(int(n)) +
                       "), so what later steps reported done is lost";
        return "";
    }
};

void CheckProfile(const DiskState &disk, const DiskState &before, const DiskState &after, const History &history,
                  Verdict *v) {
    if (disk.profile == before.profile) {
        v->Note(before.profile == after.profile ? "profile whole" : "profile as before the cut step");
        return;
    }
    if (disk.profile == after.profile) {
        v->Note("profile as after the cut step");
        return;
    }
    v->Fail("the profile is " + Describe(disk.profile) + ", neither the file before the cut step (" +
            Describe(before.profile) + ") nor after it (" + Describe(after.profile) + ")" +
            History::Earlier(history.profiles, history.last, disk.profile));
    if (disk.profile) v->Detail("profile on disk: " + Printable(*disk.profile));
    if (before.profile) v->Detail("profile before:  " + Printable(*before.profile));
    if (after.profile) v->Detail("profile after:   " + Printable(*after.profile));
}

// Returns how far along the way the image on disk is (0: before), or -1.
int CheckImage(const DiskState &disk, const DiskState &before, const DiskState &after, const History &history,
               Verdict *v) {
    if (disk.image && disk.image->size() != kImageSize) {
        v->Fail("the card image is " + Describe(disk.image) + ", not " + std::to_string(kImageSize));
        return -1;
    }
    std::vector<std::optional<Bytes>> way = ImagesOnTheWay(before.image, after.image);
    for (std::size_t j = 0; j < way.size(); ++j) {
        if (disk.image != way[j]) continue;
        if (way.size() == 1) {
            v->Note("card image whole");
        } else if (j == 0) {
            v->Note("card image as before the cut step");
        } else if (j + 1 == way.size()) {
            v->Note("card image as after the cut step");
        } else {
            v->Note("card image " + std::to_string(j) + " of " + std::to_string(way.size() - 1) +
                    " bytes into the cut step");
        }
        return int(j);
    }
    v->Fail("the card image (" + Describe(disk.image) +
            ") is neither the image before the cut step, nor after it, nor on the way" +
            History::Earlier(history.images, history.last, disk.image));
    return -1;
}

void CheckBackups(const DiskState &disk, const DiskState &before, const DiskState &after, int imageStep, Verdict *v) {
    std::size_t torn = 0;
    for (const std::string &b : disk.backups)
        if (b.size() != kImageSize) ++torn;
    if (torn) v->Fail(std::to_string(torn) + " backup-*.bin file(s) are not 256-byte images");
    const std::string count = std::to_string(disk.backups.size()) + " backup(s)";
    if (disk.backups == before.backups && disk.backups == after.backups) {
        v->Note(count + " whole");
    } else if (disk.backups == before.backups) {
        v->Note(count + " whole, the cut step's not made");
        // The card must not change before its backup is safe.
        if (imageStep > 0) v->Fail("the card image changed, but the backup taken before that is not on disk");
    } else if (disk.backups == after.backups) {
        v->Note(count + " whole, the cut step's among them");
    } else {
        v->Fail(count + " on disk; expected " + std::to_string(before.backups.size()) + " (before the cut step) or " +
                std::to_string(after.backups.size()) + " (after it), each equal to the card when it was taken");
    }
}

// A programming run and list-backups on the recovered directory.
void CheckNextRun(const Layout &at, Writer &writer, const Rows &rows, const std::string &tool, Verdict *v) {
    const DiskState recovered = Snapshot(at);
    writer.Release();
    Writer::Use(at);
    std::string backup, why;
    if (!writer.ProgrammingRun(at, *rows.c, &backup, &why)) {
        v->Fail("a programming run on the recovered disk failed: " + why);
        return;
    }
    const std::optional<Bytes> saved = ReadFile(backup);
    const Bytes erased(kImageSize, 0xFF);
    if (saved != (recovered.image ? *recovered.image : erased))
        v->Fail("the next run's backup is not the card as recovered");
    for (const PRODUCT_INFO_ENTRY &e : ProductInfoEntries(*rows.c, true)) {
        char value[64] = "";
        ::GetPrivateProfileStringA(kProductInfoSection, e.key, "(none)", value, sizeof value, kProfileName);
        if (e.value != value) v->Fail(std::string("after the next run the profile's ") + e.key + " is " + value);
    }
    ToolRun list = RunTool(tool, {"list-backups"});
    std::size_t listed = 0, scratch = 0;
    std::size_t start = 0;
    while (start < list.output.size()) {
        std::size_t end = list.output.find('\n', start);
        if (end == std::string::npos) end = list.output.size();
        const std::string line = list.output.substr(start, end - start);
        if (line.find("  backup-") != std::string::npos) ++listed;
        if (line.find(".tmp-") != std::string::npos) ++scratch;
        start = end + 1;
    }
    const std::size_t onDisk = BackupNames(at.State()).size();
    if (list.status != 0 || listed != onDisk || scratch != 0) {
        v->Fail("korin-eeprom list-backups on the recovered disk: exit status " + std::to_string(list.status) +
                ", " + std::to_string(listed) + " backups listed of " + std::to_string(onDisk) +
                (scratch ? ", scratch files listed" : ""));
        v->Detail("list-backups said: " + list.output);
        return;
    }
    v->Note("next run and list-backups ok");
}

// ---- the crash states -------------------------------------------------------------

// How the file system of the disk under test is mounted and checked.
struct FileSystem {
    std::string type;
    std::string options;
    std::vector<std::string> check;  // its own checker, reporting only
    std::string checker;

    static bool Named(const std::string &type, FileSystem *fs) {
        fs->type = type;
        if (type == "ext4") {
            // Without noauto_da_alloc ext4 writes a file out at its rename
            // over another, which would make up for a missing flush.
            fs->options = "data=ordered,noauto_da_alloc";
            fs->check = {"/bin/e2fsck", "-fn"};
            fs->checker = "e2fsck -fn";
            return true;
        }
        if (type == "xfs") {
            fs->check = {"/bin/xfs_repair", "-n"};
            fs->checker = "xfs_repair -n";
            return true;
        }
        return false;
    }
};

const char kStateName[] = "pc-state";
const char kStateDevice[] = "/dev/mapper/pc-state";
const char kMountPoint[] = "/mnt";

uint64_t DeviceSectors(const std::string &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) bytes = 0;
    ::close(fd);
    return bytes / 512;
}

// The state is mounted from the work copy, through the log-writes target
// again, so that what the mount, the checker and the next run write to it
// can be taken back before the next state is built.
class Mounted {
public:
    Mounted(const FileSystem &fs, std::string work, std::string log)
        : fs_(fs), work_(std::move(work)), log_(std::move(log)) {}
    ~Mounted() { Down(); }

    // Mounts the state (the journal is replayed), unmounts it, runs the
    // checker and mounts it again. *fsck gets the checker's exit status.
    bool Up(int *fsck, std::string *checkOutput, std::string *why) {
        const std::string table = "0 " + std::to_string(DeviceSectors(work_)) + " log-writes " + work_ + " " + log_;
        ToolRun made = RunProgram("/bin/dmsetup", {"--noudevsync", "create", kStateName, "--table", table});
        if (made.status != 0) {
            *why = "dmsetup create " + std::string(kStateName) + ": " + made.output;
            return false;
        }
        device_ = true;
        // No udev here to make the device's name.
        (void)RunProgram("/bin/dmsetup", {"mknodes", kStateName});
        if (!Mount(why)) return false;
        Unmount();
        Say("pc-progress: replayed, checking");
        std::vector<std::string> args(fs_.check.begin() + 1, fs_.check.end());
        args.push_back(kStateDevice);
        ToolRun checked = RunProgram(fs_.check[0], args);
        *fsck = checked.status;
        *checkOutput = checked.output;
        Say("pc-progress: checked, judging");
        return Mount(why);
    }

    void Down() {
        Unmount();
        if (device_) (void)RunProgram("/bin/dmsetup", {"--noudevsync", "remove", kStateName});
        device_ = false;
    }

private:
    bool Mount(std::string *why) {
        if (::mount(kStateDevice, kMountPoint, fs_.type.c_str(), 0,
                    fs_.options.empty() ? nullptr : fs_.options.c_str()) != 0) {
            *why = "the disk as the power cut left it does not mount (" + fs_.type + "): " + std::strerror(errno);
            return false;
        }
        mounted_ = true;
        return true;
    }
    void Unmount() {
        if (mounted_) (void)::umount2(kMountPoint, 0);
        mounted_ = false;
    }

    const FileSystem &fs_;
    std::string work_, log_;
    bool device_ = false, mounted_ = false;
};

// Judges the files one state left in `at` against the steps done again
// where no power was cut.
void JudgeFiles(const Layout &at, int last, const std::vector<DiskState> &after, const History &history,
                Writer &writer, const Rows &rows, const std::string &tool, Verdict *v) {
    // after[n + 1] is the disk after step n; after[0] before any step.
    const DiskState &before = after[std::size_t(last + 1)];
    const DiskState &next = after[std::min(std::size_t(last + 2), after.size() - 1)];
    const DiskState disk = Snapshot(at);
    CheckProfile(disk, before, next, history, v);
    CheckBackups(disk, before, next, CheckImage(disk, before, next, history, v), v);
    if (!disk.scratch.empty()) {
        v->Note(std::to_string(disk.scratch.size()) + " scratch file(s) left");
        for (const std::string &name : disk.scratch) v->Detail("left behind: " + name);
    }
    for (const std::string &name : disk.others) v->Detail("also there: " + name);
    CheckNextRun(at, writer, rows, tool, v);
}

// The step the writer had reported last when the log reached entry `at`,
// from the marks it made.
struct Marks {
    std::vector<long> entry;  // entry[n]: where step n's mark is
    std::vector<std::string> text;

    int LastBefore(long at) const {
        int last = -1;
        while (std::size_t(last + 1) < entry.size() && entry[std::size_t(last + 1)] <= at) ++last;
        return last;
    }
};

int Judge(const std::string &type, const std::string &logPath, const std::string &statePath,
          const std::string &workPath, const std::string &checkLogPath, const std::string &dirName, int steps, std::size_t count, uint64_t seed,
          const char *argv0) {
    Verdict setup;
    FileSystem fs;
    if (!FileSystem::Named(type, &fs)) {
        setup.Fail("no file system " + type);
        return setup.End();
    }
    crash::Log log;
    std::string why;
    if (!log.Open(logPath, &why)) {
        setup.Fail(why);
        return setup.End();
    }
    Marks marks;
    std::size_t writes = 0;
    for (long i = 0; i < long(log.entries().size()); ++i) {
        const crash::Entry &e = log.entries()[std::size_t(i)];
        if (e.IsWrite()) ++writes;
        if (!(e.flags & crash::kMark) || e.mark.compare(0, 3, "pc-") != 0) continue;
        const std::string expected = "pc-" + std::to_string(marks.entry.size()) + "-";
        if (e.mark.compare(0, expected.size(), expected) != 0) {
            setup.Fail("the log's mark " + std::to_string(marks.entry.size()) + " is \"" + e.mark + "\"");
            return setup.End();
        }
        marks.entry.push_back(i);
        marks.text.push_back(e.mark);
    }
    Say("pc-judge: " + type + ": the log holds " + std::to_string(log.entries().size()) + " entries, " +
        std::to_string(writes) + " writes, " + std::to_string(marks.entry.size()) + " steps marked");
    if (int(marks.entry.size()) != steps) {
        setup.Fail("the writer marked " + std::to_string(marks.entry.size()) + " steps done in the log, not " +
                   std::to_string(steps));
        return setup.End();
    }
    // Steps with no write among them: the writer's files never reached the
    // disk under the log (mounting it may have written a little).
    const auto from = log.entries().begin() + (steps > 1 ? marks.entry.front() : 0);
    if (marks.entry.empty() || std::none_of(from, log.entries().begin() + marks.entry.back(),
                     [](const crash::Entry &e) { return e.IsWrite(); })) {
        setup.Fail("the writer's steps left no write in the log: its directory was not on the logged disk");
        return setup.End();
    }

    Driver driver;
    Rows rows;
    if (!Prepare(&driver, &rows, &why)) {
        setup.Fail(why);
        return setup.End();
    }
    const std::string tool = ToolBeside(argv0);
    Writer writer(driver, rows, tool);

    // The steps again, from nothing, where no power is cut; the sums the
    // writer marked must agree, or nothing can be judged.
    const Layout replay{"/run/replay"};
    if (std::system("rm -rf /run/replay") != 0) {
        setup.Fail("cannot clear /run/replay");
        return setup.End();
    }
    Writer::Use(replay);
    std::vector<DiskState> after{Snapshot(replay)};
    History history;
    for (int n = 0; n < steps; ++n) {
        if (!writer.Step(replay, n, &why)) {
            setup.Fail("the replay failed at step " + std::to_string(n) + " (" + Writer::StepName(n) + "): " + why);
            return setup.End();
        }
        after.push_back(Snapshot(replay));
        history.profiles.push_back(after.back().profile);
        history.images.push_back(after.back().image);
        if (MarkText(n, StateSum(after.back())) != marks.text[std::size_t(n)]) {
            setup.Fail("the replay's step " + std::to_string(n) + " left " + MarkText(n, StateSum(after.back())) +
                       ", the writer marked " + marks.text[std::size_t(n)] + ": the steps are not repeatable");
            return setup.End();
        }
    }
    writer.Release();

    crash::Target target;
    if (!target.Open(statePath, workPath, log, &why)) {
        setup.Fail(why);
        return setup.End();
    }
    std::mt19937_64 random(seed);
    const std::vector<crash::CrashState> states = crash::ChooseStates(log, count, random);
    std::size_t failed = 0, judged = 0;
    const Layout at{std::string(kMountPoint) + "/" + dirName};
    for (const crash::CrashState &state : states) {
        Verdict v;
        const int last = marks.LastBefore(state.at);
        history.last = last;
        const std::string where = "entry " + std::to_string(state.at) + " (" + state.kind + "), step " +
                                  std::to_string(last) + " reported";
        v.Note("cut in step " + std::to_string(last + 1) + " (" +
               (last + 1 < steps ? Writer::StepName(last + 1) : std::string("unmount")) + ")");
        // What the guest is at, should it never come back.
        Say("pc-progress: " + std::to_string(judged + 1) + " " + where);
        if (!target.Build(state, &why)) {
            setup.Fail(why);
            return setup.End();
        }
        {
            Mounted mounted(fs, workPath, checkLogPath);
            int fsck = -1;
            std::string checkOutput;
            if (!mounted.Up(&fsck, &checkOutput, &why)) {
                v.Fail(why);
            } else {
                if (fsck != 0) {
                    v.Fail(fs.checker + " found errors (exit status " + std::to_string(fsck) + ")");
                    v.Detail(fs.checker + " said: " + checkOutput);
                }
                // The step in flight at the end is the unmount: the files
                // are as after the last step.
                std::vector<DiskState> upTo(after.begin(), after.begin() + std::min<long>(last + 3, long(after.size())));
                if (last + 1 >= steps) upTo.push_back(upTo.back());
                JudgeFiles(at, last, upTo, history, writer, rows, tool, &v);
                if (fsck == 0) v.Note(fs.checker + " clean");
            }
        }
        crash::Log written;
        if (!written.Open(checkLogPath, &why) || !target.Restore(written, &why) || !target.Undo(&why)) {
            setup.Fail(why);
            return setup.End();
        }
        ++judged;
        if (!v.Passed()) ++failed;
        v.End("pc-state: " + std::to_string(judged) + "/" + std::to_string(states.size()) + " " + where + ": ");
    }
    Say("pc-judge: " + type + " " + std::to_string(judged) + " states judged, " + std::to_string(failed) + " failed");
    return failed == 0 ? 0 : 1;
}

// Copies a disk image onto RAM disks, which read as zeros where nothing
// was written: only the blocks that hold something are written, so that
// the copies take only as much memory.
int Copy(const std::string &from, const std::vector<std::string> &to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<int> out;
    for (const std::string &path : to) out.push_back(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (in < 0 || std::find(out.begin(), out.end(), -1) != out.end()) {
        Say("pc: copy FAIL cannot open " + from + " or a copy of it");
        return 1;
    }
    std::vector<char> block(1 << 16);
    const std::vector<char> zeros(block.size(), 0);
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(in, block.data(), block.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Say(std::string("pc: copy FAIL cannot read ") + from + ": " + std::strerror(errno));
            return 1;
        }
        if (n == 0) break;
        if (std::memcmp(block.data(), zeros.data(), std::size_t(n)) != 0)
            for (int fd : out)
                if (::pwrite(fd, block.data(), std::size_t(n), offset) != n) {
                    Say(std::string("pc: copy FAIL cannot write a copy: ") + std::strerror(errno));
                    return 1;
                }
        offset += n;
    }
    for (int fd : out)
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            Say(std::string("pc: copy FAIL cannot flush a copy: ") + std::strerror(errno));
            return 1;
        }
    ::close(in);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 4 && std::strcmp(argv[1], "copy") == 0)
        return Copy(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc == 5 && std::strcmp(argv[1], "write") == 0)
        return Write(argv[2], std::atoi(argv[3]), argv[4], argv[0]);
    if (argc == 11 && std::strcmp(argv[1], "judge") == 0)
        return Judge(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], std::atoi(argv[8]),
                     std::size_t(std::atol(argv[9])), std::strtoull(argv[10], nullptr, 10), argv[0]);
    std::fprintf(stderr,
                 "usage: power_cut_guest copy IMAGE DEVICE...\n"
                 "       power_cut_guest write DIR STEPS LOGGED-DEVICE\n"
                 "       power_cut_guest judge ext4|xfs LOG STATE WORK CHECK-LOG DIR-NAME STEPS STATES SEED\n");
    return 2;
}
