/*
 * Reads a log of block writes and rebuilds from it what a disk might hold if the power failed at a
 * chosen point. Log::Open walks the log once and indexes its entries, ChooseStates picks crash
 * points among them, and Target::Build writes each one to two devices: the state device, which is
 * also read back, and the work device, which gets the same bytes. States must be built in the
 * sorted order, with an Undo after each Build, because the base only moves forward.
 * Target::Restore copies the state device's bytes over ranges written on the work device since.
 */
#include "tests/power_cut/crash_log.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace crash {

namespace {

constexpr uint64_t kMagic = 0x6a736677736872ull;
constexpr uint64_t kVersion = 1;
// Four 64-bit fields, read in Log::Open: first sector, number of sectors, flags and text length. A
// mark's text follows them.
constexpr std::size_t kEntryHeader = 32;

// Goes from the last byte to the first, so the result does not depend on the host's byte order: 01
// 02 and six zeros give 0x0201.
uint64_t Le64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// pread may return less than asked, so this goes on until all of size is read. Running into the
// end is a failure, and buf may then be partly filled.
bool ReadAt(int fd, uint64_t offset, void *buf, std::size_t size, std::string *why) {
    auto *p = static_cast<uint8_t *>(buf);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *why = "cannot read at " + std::to_string(offset) + ": " + (n < 0 ? std::strerror(errno) : "end of device");
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

bool WriteAt(int fd, uint64_t offset, const void *buf, std::size_t size, std::string *why) {
    auto *p = static_cast<const uint8_t *>(buf);
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure too; otherwise the loop would never end.
        if (n <= 0) {
            *why = "cannot write at " + std::to_string(offset) + ": " + (n < 0 ? std::strerror(errno) : "no room");
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= std::size_t(n);
    }
    return true;
}

// A device read right after another program wrote it may still show what
// this kernel cached of it before.
void DropCache(int fd) {
    struct stat st;
    // Only a block device takes this request, so a log or state kept in a plain file is left
    // alone.
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) (void)::ioctl(fd, BLKFLSBUF, 0);
}

}  // namespace

Log::~Log() {
    if (fd_ >= 0) ::close(fd_);
}

bool Log::Open(const std::string &path, std::string *why) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        *why = "cannot open the log " + path + ": " + std::strerror(errno);
        return false;
    }
    DropCache(fd_);
    // Three 64-bit fields and a 32-bit one: magic number, version, number of entries and sector
    // size.
    uint8_t super[28];
    if (!ReadAt(fd_, 0, super, sizeof super, why)) return false;
    if (Le64(super) != kMagic || Le64(super + 8) != kVersion) {
        *why = path + " holds no log of block writes (no magic number, or another version)";
        return false;
    }
    const uint64_t count = Le64(super + 16);
    sectorSize_ = uint32_t(super[24]) | uint32_t(super[25]) << 8 | uint32_t(super[26]) << 16 | uint32_t(super[27]) << 24;
    // The last test lets only powers of two through: 4096 & 4095 is 0, but 1536 & 1535 is 1024.
    // The lower bound also ensures that an entry's header fits into one sector.
    if (sectorSize_ < 512 || sectorSize_ > 65536 || (sectorSize_ & (sectorSize_ - 1))) {
        *why = "the log's sector size is " + std::to_string(sectorSize_);
        return false;
    }
    std::vector<uint8_t> sector(sectorSize_);
    uint64_t offset = sectorSize_;
    for (uint64_t i = 0; i < count; ++i) {
        if (!ReadAt(fd_, offset, sector.data(), sector.size(), why)) return false;
        Entry e;
        e.sector = Le64(&sector[0]);
        e.sectors = Le64(&sector[8]);
        e.flags = Le64(&sector[16]);
        const uint64_t text = Le64(&sector[24]);
        if (e.flags & kMark) {
            // The length comes from the log, so it is cut to what the sector can hold: 480 bytes
            // at a sector size of 512.
            const std::size_t n = std::size_t(std::min<uint64_t>(text, sectorSize_ - kEntryHeader));
            e.mark.assign(reinterpret_cast<const char *>(&sector[kEntryHeader]), n);
            e.sectors = 0;
        }
        offset += sectorSize_;
        e.data = offset;
        // Data follows its header sector; discards and marks have none. With sectors of 4096, a
        // header at 4096 with 3 sectors has its data at 8192, and the next header is at 20480.
        if (!(e.flags & (kDiscard | kMark))) offset += e.sectors * sectorSize_;
        entries_.push_back(std::move(e));
    }
    return true;
}

bool Log::Data(const Entry &e, std::vector<uint8_t> *bytes, std::string *why) const {
    bytes->assign(std::size_t(e.sectors * sectorSize_), 0);
    // A discarded range counts as zeros, and the log has no bytes for it to read.
    if (e.flags & kDiscard) return true;
    return ReadAt(fd_, e.data, bytes->data(), bytes->size(), why);
}

// Takes marks first, then flushes for half of what is left, rounded up, and fills the rest with
// random points between flushes. For a count of 10 with 3 marks and plenty of flushes, that is 3,
// 4 and 3. Without plain writes the result may be shorter than count.
std::vector<CrashState> ChooseStates(const Log &log, std::size_t count, std::mt19937_64 &random) {
    const std::vector<Entry> &entries = log.entries();
    std::vector<CrashState> marks, flushes;
    std::vector<long> plain;  // writes a later flush makes durable
    for (long i = 0; i < long(entries.size()); ++i) {
        const Entry &e = entries[std::size_t(i)];
        if (e.flags & kMark) {
            marks.push_back({i, {}, i, "mark"});
        } else if (e.Durable()) {
            flushes.push_back({i, {}, i, e.flags & kFlush ? "flush" : "FUA"});
        } else if (e.IsWrite()) {
            plain.push_back(i);
        }
    }
    std::vector<CrashState> chosen;
    std::shuffle(marks.begin(), marks.end(), random);
    for (std::size_t i = 0; i < marks.size() && chosen.size() < count; ++i) chosen.push_back(marks[i]);
    std::shuffle(flushes.begin(), flushes.end(), random);
    const std::size_t left = count - chosen.size();
    std::size_t atFlushes = std::min(flushes.size(), (left + 1) / 2);
    // Nothing can fill the second half then, so the flushes may take all of it.
    if (plain.empty()) atFlushes = std::min(flushes.size(), left);
    for (std::size_t i = 0; i < atFlushes; ++i) chosen.push_back(flushes[i]);
    while (chosen.size() < count && !plain.empty()) {
        // The power goes while the writes up to `at` are in the disk's
        // cache: each of them since the last flush may or may not be on it.
        const long at = plain[std::uniform_int_distribution<std::size_t>(0, plain.size() - 1)(random)];
        CrashState s;
        s.at = at;
        s.kind = "between flushes";
        // Steps back to the last entry with the flush flag, or to -1 if there is none. A FUA write
        // does not stop the search, as it makes only itself durable.
        s.base = at - 1;
        while (s.base >= 0 && !(entries[std::size_t(s.base)].flags & kFlush)) --s.base;
        std::size_t kept = 0, lost = 0;
        for (long i = s.base + 1; i <= at; ++i) {
            const Entry &e = entries[std::size_t(i)];
            if (!e.IsWrite() && !(e.flags & kDiscard)) continue;
            // A durable write is kept without a draw. The others, discards and the write at `at`
            // included, have an even chance.
            if (e.Durable() || random() % 2 == 0) {
                s.extra.push_back(i);
                if (!e.Durable()) ++kept;
            } else {
                ++lost;
            }
        }
        s.kind += ", " + std::to_string(kept) + " kept, " + std::to_string(lost) + " lost";
        chosen.push_back(std::move(s));
    }
    // Target::Build can only move its base forward and refuses a smaller one.
    std::stable_sort(chosen.begin(), chosen.end(), [](const CrashState &a, const CrashState &b) {
        return a.base != b.base ? a.base < b.base : a.at < b.at;
    });
    return chosen;
}

Target::~Target() {
    if (state_ >= 0) ::close(state_);
    if (work_ >= 0) ::close(work_);
}

bool Target::Open(const std::string &state, const std::string &work, const Log &log, std::string *why) {
    state_ = ::open(state.c_str(), O_RDWR | O_CLOEXEC);
    // Written around this kernel's cache of it: the mounts write to it
    // from below, through the device-mapper target.
    work_ = ::open(work.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (state_ < 0 || work_ < 0) {
        *why = "cannot open " + (state_ < 0 ? state : work) + ": " + std::strerror(errno);
        return false;
    }
    DropCache(state_);
    // Only the address is kept, so the log must outlive this object.
    log_ = &log;
    return true;
}

// The work device takes only whole, aligned sectors, from aligned memory.
bool Target::PutWork(uint64_t offset, const std::vector<uint8_t> &bytes, std::string *why) {
    if (bytes.empty()) return true;
    void *aligned = nullptr;
    if (::posix_memalign(&aligned, 4096, bytes.size()) != 0) {
        *why = "out of memory";
        return false;
    }
    std::memcpy(aligned, bytes.data(), bytes.size());
    const bool ok = WriteAt(work_, offset, aligned, bytes.size(), why);
    std::free(aligned);
    return ok;
}

bool Target::Put(uint64_t offset, const std::vector<uint8_t> &bytes, std::string *why) {
    return WriteAt(state_, offset, bytes.data(), bytes.size(), why) && PutWork(offset, bytes, why);
}

bool Target::Apply(const Entry &e, bool keepOld, std::string *why) {
    if (!e.IsWrite() && !(e.flags & kDiscard)) return true;
    std::vector<uint8_t> bytes;
    if (!log_->Data(e, &bytes, why)) return false;
    const uint64_t offset = e.sector * log_->sectorSize();
    if (keepOld) {
        Old old{offset, std::vector<uint8_t>(bytes.size())};
        if (!ReadAt(state_, offset, old.bytes.data(), old.bytes.size(), why)) return false;
        // Saved before the new bytes are written, so Undo can also take back a write that failed
        // halfway.
        undo_.push_back(std::move(old));
    }
    return Put(offset, bytes, why);
}

bool Target::Build(const CrashState &state, std::string *why) {
    if (!undo_.empty() || state.base < applied_) {
        *why = "the crash states are out of order";
        return false;
    }
    const std::vector<Entry> &entries = log_->entries();
    // applied_ is the last entry applied for good: from 4 with a base of 7, entries 5, 6 and 7
    // follow. The extra ones below are kept undoable, as they belong to this state alone.
    while (applied_ < state.base)
        if (!Apply(entries[std::size_t(++applied_)], false, why)) return false;
    for (long i : state.extra)
        if (!Apply(entries[std::size_t(i)], true, why)) return false;
    return true;
}

bool Target::Undo(std::string *why) {
    // Newest first, because writes may overlap: if entries 8 and 9 hit the same sector, the copy
    // saved for 9 holds 8's data, and only the one saved for 8 holds the base.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it)
        if (!Put(it->offset, it->bytes, why)) return false;
    undo_.clear();
    return true;
}

// The log given only tells which ranges changed; the bytes come from the state device, and only
// the work device is written.
bool Target::Restore(const Log &written, std::string *why) {
    std::vector<uint8_t> bytes;
    for (const Entry &e : written.entries()) {
        if (!e.IsWrite() && !(e.flags & kDiscard)) continue;
        const uint64_t offset = e.sector * written.sectorSize();
        bytes.resize(std::size_t(e.sectors * written.sectorSize()));
        if (!ReadAt(state_, offset, bytes.data(), bytes.size(), why) || !PutWork(offset, bytes, why)) return false;
    }
    return true;
}

}  // namespace crash
