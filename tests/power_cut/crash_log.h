// The block writes a file system made, as the kernel's log-writes
// device-mapper target records them, and the disks a power cut could leave
// behind them.
//
// The log is a super block (magic, version, number of entries, sector
// size) in its first sector, then one entry after another: a sector with
// the entry's header (the sector written, how many, its flags, the length
// of a mark's text, which follows the header), then the data written,
// except for a discard. A write is logged once it has reached the disk's
// cache and a flush has covered it, or at once when it was written with FUA;
// a mark when it was asked for. So each flush entry follows the writes it
// made durable, and whatever a later flush covers may be lost, in any
// subset, by a power cut before that flush completes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace crash {

constexpr uint64_t kFlush = 1u << 0;
constexpr uint64_t kFua = 1u << 1;
constexpr uint64_t kDiscard = 1u << 2;
constexpr uint64_t kMark = 1u << 3;

struct Entry {
    uint64_t sector = 0;  // in units of the log's sector size
    uint64_t sectors = 0;
    uint64_t flags = 0;
    uint64_t data = 0;  // where the written bytes start in the log
    std::string mark;

    bool IsWrite() const { return sectors > 0 && !(flags & kMark); }
    // Durable as soon as it was logged: nothing later can take it back.
    bool Durable() const { return (flags & (kFlush | kFua)) != 0; }
};

class Log {
public:
    // Reads the entries of the log on the device or file at path.
    bool Open(const std::string &path, std::string *why);
    ~Log();

    const std::vector<Entry> &entries() const { return entries_; }
    uint32_t sectorSize() const { return sectorSize_; }
    // Reads the bytes entry e wrote (zeros for a discard).
    bool Data(const Entry &e, std::vector<uint8_t> *bytes, std::string *why) const;

private:
    int fd_ = -1;
    uint32_t sectorSize_ = 512;
    std::vector<Entry> entries_;
};

// A disk a power cut may leave: every entry up to and including `base`
// (-1: none), then `extra`, entries after it kept in log order.
struct CrashState {
    long base = -1;
    std::vector<long> extra;
    long at = -1;  // the last entry that had been logged when the power went
    std::string kind;
};

// The states to judge, in the order Target can build them one after
// another: every mark, then as many as `count` allows of the states at
// flush and FUA entries, and of states between two flushes that keep a
// random subset of the writes since the first.
std::vector<CrashState> ChooseStates(const Log &log, std::size_t count, std::mt19937_64 &random);

// The devices the states are built on, one after another: `state` holds
// the state as the power cut left it, `work` a copy for mounting and
// checking it, which the mount and the next run change. Both start as the
// device the log's first entry was written to was before it.
class Target {
public:
    bool Open(const std::string &state, const std::string &work, const Log &log, std::string *why);
    ~Target();
    // Builds the state on both devices.
    bool Build(const CrashState &state, std::string *why);
    // Takes back, on both, what the state's extra entries wrote.
    bool Undo(std::string *why);
    // Makes the work device the state again where `written`, a log of what
    // was written to it since, says it changed.
    bool Restore(const Log &written, std::string *why);

private:
    bool Apply(const Entry &e, bool keepOld, std::string *why);
    bool Put(uint64_t offset, const std::vector<uint8_t> &bytes, std::string *why);
    bool PutWork(uint64_t offset, const std::vector<uint8_t> &bytes, std::string *why);

    int state_ = -1, work_ = -1;
    const Log *log_ = nullptr;
    long applied_ = -1;
    struct Old {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Old> undo_;
};

}  // namespace crash
