// The library's file work on Windows, on the Win32 file API alone: the C++
// runtime's streams and std::filesystem would bring their locale machinery
// into a library that is otherwise a few dozen kilobytes. Everything here is
// on Windows XP.
#include "driver/files.h"

#include "driver/files_windows_steps.h"
#include "driver/lock_record.h"
#include "driver/settings.h"

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>

namespace korin::files {

namespace {

// "The system cannot find the file specified." and the like, without the
// line end the system puts after it.
std::string SystemMessage(DWORD error) {
    char buf[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                             0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    if (n == 0) n = (DWORD)std::snprintf(buf, sizeof buf, "error %lu", (unsigned long)error);
    return std::string(buf, n);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsMissing(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME ||
           error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

bool IsDirectory(const std::string &path) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The directory part of path, without its last separator; empty for a
// bare name.
std::string Parent(const std::string &path) {
    std::size_t end = path.size();
    while (end > 0 && !IsSeparator(path[end - 1])) --end;
    if (end == 0) return {};
    std::size_t keep = end;
    while (keep > 1 && IsSeparator(path[keep - 1])) --keep;
    // "C:\" and "\" stay themselves: without the separator they would name
    // a current directory.
    if (keep == 2 && path[1] == ':') return path.substr(0, 3);
    if (keep == 1 && IsSeparator(path[0])) return path.substr(0, 1);
    return path.substr(0, keep);
}

// Creates dir and the directories on the way to it. *failed names the one
// that could not be made and why.
bool MakeDirectories(const std::string &dir, std::string *failed) {
    if (dir.empty() || IsDirectory(dir)) return true;
    std::string parent = Parent(dir);
    if (!parent.empty() && parent != dir && !MakeDirectories(parent, failed)) return false;
    if (CreateDirectoryA(dir.c_str(), nullptr)) return true;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsDirectory(dir)) return true;  // made meanwhile
    *failed = dir + ": " + (error == ERROR_ALREADY_EXISTS ? "a file has that name" : SystemMessage(error));
    return false;
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (ok()) CloseHandle(h_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // Closes now, with the result: a write may only fail on the close.
    bool Close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

bool WriteAll(HANDLE h, const std::vector<uint8_t> &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD wrote = 0;
        if (!WriteFile(h, bytes.data() + done, (DWORD)(bytes.size() - done), &wrote, nullptr) || wrote == 0)
            return false;
        done += wrote;
    }
    return true;
}

// Random bytes from the system's cryptographic provider.
bool SystemRandom(unsigned char *buf, DWORD size) {
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        return false;
    bool ok = CryptGenRandom(provider, size, buf) != 0;
    DWORD error = GetLastError();
    CryptReleaseContext(provider, 0);
    SetLastError(error);
    return ok;
}

// Writes bytes to a new file beside path, under a random name that nobody
// else has (the system's random numbers; the name is created only if free),
// and flushes it to disk. *temp is its name.
bool WriteTemporary(const std::string &path, const std::vector<uint8_t> &bytes, std::string *temp,
                    std::string *why) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char random[8];
        if (!SystemRandom(random, sizeof random)) {
            *why = "cannot make a temporary name beside " + path + ": " + SystemMessage(GetLastError());
            return false;
        }
        char suffix[2 * sizeof random + 1];
        for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
        *temp = path + ".tmp-" + suffix;
        Handle h(CreateFileA(temp->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY, nullptr));
        if (!h.ok()) {
            DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            *why = "cannot create " + *temp + ": " + SystemMessage(error);
            return false;
        }
        bool written = WriteAll(h.get(), bytes) && SaveStepsInUse().flush(h.get());
        DWORD error = written ? ERROR_SUCCESS : GetLastError();
        if (!h.Close() && written) {
            written = false;
            error = GetLastError();
        }
        if (!written) {
            DeleteFileA(temp->c_str());
            *why = "cannot write " + *temp + ": " + SystemMessage(error);
            return false;
        }
        // Written: the temporary attribute only spared the disk meanwhile.
        SetFileAttributesA(temp->c_str(), FILE_ATTRIBUTE_NORMAL);
        return true;
    }
    *why = "cannot find a free temporary name beside " + path;
    return false;
}

}  // namespace

SaveSteps &SaveStepsInUse() {
    static SaveSteps steps = {FlushFileBuffers, MoveFileExA};
    return steps;
}

bool IsAbsolute(const std::string &path) {
    // Fully qualified: "C:\dir", or "\\server\share" with both named.
    // "\dir" depends on the current drive, "C:dir" on drive C's current
    // directory.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && IsSeparator(path[2])) return true;
    if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || IsSeparator(path[2])) return false;
    std::size_t share = 3;
    while (share < path.size() && !IsSeparator(path[share])) ++share;
    return share + 1 < path.size() && !IsSeparator(path[share + 1]);
}

const char kAbsolutePath[] = "a fully qualified path (C:\\dir or \\\\server\\share\\dir)";

std::string Join(const std::string &dir, const std::string &name) {
    if (dir.empty() || IsAbsolute(name)) return name;
    char last = dir.back();
    return IsSeparator(last) || last == ':' ? dir + name : dir + "\\" + name;
}

bool DefaultStateDirectory(std::string *dir, std::string *why) {
    // The user's local application data: LOCALAPPDATA names it from Vista
    // on; Windows XP has no such variable, but its shell knows the folder.
    std::string base = Setting("LOCALAPPDATA");
    if (base.empty()) {
        char path[MAX_PATH];
        if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path) == S_OK)
            base = path;
    }
    // Never the current directory: at worst the user's temporary one.
    if (base.empty()) {
        char path[MAX_PATH + 1];
        DWORD n = GetTempPathA(sizeof path, path);
        if (n > 0 && n < sizeof path) base.assign(path, n);
    }
    if (base.empty()) {
        *why = "no state directory: set KORIN_STATE_DIR or LOCALAPPDATA to one";
        return false;
    }
    *dir = Join(base, "Dalcrest");
    return true;
}

bool PrepareStateDirectory(const std::string &dir, std::string *why) {
    std::string failed;
    if (!MakeDirectories(dir, &failed) || !IsDirectory(dir)) {
        *why = "cannot create the directory " + (failed.empty() ? dir : failed);
        return false;
    }
    return true;
}

Outcome CheckStateDirectory(const std::string &dir, std::string *why) {
    DWORD attributes = GetFileAttributesA(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return Outcome::Missing;
        *why = "cannot use the directory " + dir + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Outcome::Done;
    *why = "cannot use the directory " + dir + ": a file has that name";
    return Outcome::Failed;
}

bool MakeParentDirectories(const std::string &path, std::string *why) {
    std::string failed;
    if (MakeDirectories(Parent(path), &failed)) return true;
    *why = "cannot create the directory " + failed;
    return false;
}

Outcome ReadRegular(const std::string &path, std::size_t limit, std::vector<uint8_t> *bytes, std::uint64_t *size,
                 std::string *why, Links links) {
    bytes->clear();
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return Outcome::Missing;
        *why = "cannot read " + path + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        *why = "a directory";
        return Outcome::NotRegular;
    }
    const bool refuseLinks = links == Links::Refuse;
    if (refuseLinks && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *why = "a link";
        return Outcome::NotRegular;
    }
    // Opened as the link itself, so that a link put in place meanwhile is
    // seen rather than followed.
    Handle h(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | (refuseLinks ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr));
    if (!h.ok()) {
        DWORD error = GetLastError();
        if (IsMissing(error)) return Outcome::Missing;
        *why = "cannot read " + path + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    // A pipe or a device could keep a read waiting for ever; only a file on
    // a disk is read.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) {
        *why = "a device or another kind of file";
        return Outcome::NotRegular;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (refuseLinks && GetFileInformationByHandle(h.get(), &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *why = "a link";
        return Outcome::NotRegular;
    }
    LARGE_INTEGER n;
    if (!GetFileSizeEx(h.get(), &n)) {
        *why = "cannot read " + path + ": " + SystemMessage(GetLastError());
        return Outcome::Failed;
    }
    if (size) *size = (std::uint64_t)n.QuadPart;
    if ((std::uint64_t)n.QuadPart > limit) {
        *why = path + " holds " + std::to_string(n.QuadPart) + " bytes, more than " + std::to_string(limit);
        return Outcome::TooLarge;
    }
    // One byte more than allowed, to see a file that grows meanwhile.
    bytes->resize(limit + 1);
    std::size_t got = 0;
    while (got < bytes->size()) {
        DWORD read = 0;
        if (!ReadFile(h.get(), bytes->data() + got, (DWORD)(bytes->size() - got), &read, nullptr)) {
            bytes->clear();
            *why = "cannot read " + path + ": " + SystemMessage(GetLastError());
            return Outcome::Failed;
        }
        if (read == 0) break;
        got += read;
    }
    bytes->resize(got);
    if (size) *size = got;
    if (got > limit) {
        bytes->clear();
        *why = path + " grew past " + std::to_string(limit) + " bytes while it was read";
        return Outcome::TooLarge;
    }
    return Outcome::Done;
}

bool ResolveLinks(const std::string &path, std::string *target, std::string *) {
    *target = path;
    return true;
}

bool Replace(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
    std::string temp;
    if (!WriteTemporary(path, bytes, &temp, why)) return false;
    if (!SaveStepsInUse().move(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *why = "cannot replace " + path + ": " + SystemMessage(GetLastError());
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

Outcome CreateNew(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why) {
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return Outcome::Exists;
    std::string temp;
    if (!WriteTemporary(path, bytes, &temp, why)) return Outcome::Failed;
    // Without MOVEFILE_REPLACE_EXISTING the move fails on a name taken
    // meanwhile, so what is there is never replaced.
    if (!SaveStepsInUse().move(temp.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        DWORD error = GetLastError();
        DeleteFileA(temp.c_str());
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Outcome::Exists;
        *why = "cannot create " + path + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

bool ListDirectory(const std::string &dir, std::vector<DirEntry> *entries, std::string *why) {
    entries->clear();
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(Join(dir, "*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // not even "." there: a drive's empty root
        *why = "cannot list " + dir + ": " + SystemMessage(error);
        return false;
    }
    do {
        if (std::strcmp(found.cFileName, ".") == 0 || std::strcmp(found.cFileName, "..") == 0) continue;
        DirEntry entry;
        entry.name = found.cFileName;
        entry.regular = !(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                                    FILE_ATTRIBUTE_DEVICE));
        if (entry.regular) entry.size = ((std::uint64_t)found.nFileSizeHigh << 32) | found.nFileSizeLow;
        // FILETIME counts 100 ns from 1601.
        std::int64_t ticks =
            (std::int64_t)(((std::uint64_t)found.ftLastWriteTime.dwHighDateTime << 32) |
                           found.ftLastWriteTime.dwLowDateTime);
        if (ticks != 0) entry.modified_ns = (ticks - 116444736000000000LL) * 100;
        entries->push_back(entry);
    } while (FindNextFileA(h, &found));
    DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) {
        *why = "cannot list " + dir + ": " + SystemMessage(error);
        return false;
    }
    return true;
}

namespace {

// ".card-eeprom.bin.lock" beside "card-eeprom.bin", as on POSIX systems.
std::string LockFileFor(const std::string &guarded) {
    std::size_t name = guarded.size();
    while (name > 0 && !IsSeparator(guarded[name - 1]) && guarded[name - 1] != ':') --name;
    return guarded.substr(0, name) + "." + guarded.substr(name) + ".lock";
}

// How long to wait for a lock file its last holder is still deleting.
constexpr int kLockTries = 100;

// "1234 korin-eeprom": the process and its program's file name without
// its directory and ".exe".
std::string OwnRecord() {
    char file[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(nullptr, file, sizeof file);
    std::string name(file, n < sizeof file ? n : 0);
    std::size_t start = name.size();
    while (start > 0 && !IsSeparator(name[start - 1])) --start;
    name.erase(0, start);
    if (name.size() > 4) {
        std::string suffix = name.substr(name.size() - 4);
        for (char &c : suffix)
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (suffix == ".exe") name.resize(name.size() - 4);
    }
    return LockRecord(GetCurrentProcessId(), name);
}

// An existing lock file's record, when nobody holds it. Done when it may be
// taken over (it is a lock file); Busy when it is held; Failed with *why
// for what is no lock file, which is left as it is; Missing when it went.
Outcome JudgeExisting(const std::string &path, std::string *why) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = "cannot use the lock file " + path + ": it is a directory";
        return Outcome::Failed;
    }
    // Shared with nobody, as a holder's handle is: while one is open, this
    // open fails, so the holder is never disturbed.
    Handle h(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.ok()) {
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) return Outcome::Busy;
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED) return Outcome::Missing;
        *why = "cannot open the lock file " + path + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    std::string text, holder;
    char buf[kLockRecordLimit + 1];
    DWORD got = 0;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool regular = GetFileType(h.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(h.get(), &info) &&
                         !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (!regular || !ReadFile(h.get(), buf, sizeof buf, &got, nullptr) ||
        !ReadLockRecord(std::string(buf, got), &holder)) {
        *why = "cannot use the lock file " + path +
               ": it is no lock file of this driver; it is left as it is: move it away to use the card";
        return Outcome::Failed;
    }
    return Outcome::Done;
}

}  // namespace

Outcome ExclusiveLock::Take(const std::string &guarded, std::string *why) {
    Release();
    const std::string path = LockFileFor(guarded);
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        // Made new, shared with nobody: a second open fails for as long as
        // the handle is open, and the system closes it however the holder
        // ends. The file goes with the last handle, and only the file this
        // handle made.
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // Who holds the card; the lock holds without it.
            const std::string record = OwnRecord();
            DWORD wrote = 0;
            WriteFile(h, record.data(), (DWORD)record.size(), &wrote, nullptr);
            handle_ = (std::intptr_t)h;
            path_ = path;
            return Outcome::Done;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            why->clear();
            return Outcome::Busy;
        }
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            switch (JudgeExisting(path, why)) {
            case Outcome::Busy:
                // Nobody may read a held lock file here: its holder stays unnamed.
                why->clear();
                return Outcome::Busy;
            case Outcome::Done:
                // Left by a holder the system could not clean up after (a
                // crash of the whole system): taken over.
                DeleteFileA(path.c_str());
                continue;
            case Outcome::Missing:
                Sleep(1);
                continue;
            default:
                return Outcome::Failed;
            }
        }
        // A lock file whose holder has just closed it is being deleted, and
        // refuses every open until it is gone.
        if (error == ERROR_ACCESS_DENIED && attempt + 1 < kLockTries) {
            Sleep(1);
            continue;
        }
        *why = "cannot lock " + path + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    *why = "cannot lock " + path;
    return Outcome::Failed;
}

void ExclusiveLock::Release() {
    if (!held()) return;
    CloseHandle((HANDLE)handle_);
    handle_ = -1;
    path_.clear();
}

void AppendLine(const std::string &path, const std::string &line) {
    Handle h(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok()) return;
    // Only to a file on a disk: a pipe without a reader would keep the
    // write waiting.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) return;
    std::string text = line + "\n";
    // One write, so that lines from two processes do not interleave.
    DWORD wrote = 0;
    WriteFile(h.get(), text.data(), (DWORD)text.size(), &wrote, nullptr);
}

}  // namespace korin::files
