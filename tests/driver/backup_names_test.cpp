// Backup names carry the moment in UTC, so that korin-eeprom list-backups
// puts the newest first whatever the local clock did in between (a change
// of zone, the hour that repeats when summer time ends), and shows it in
// local time. Names from before, in local time, are still read.
#include "tests/driver/driver_harness.h"

#include "driver/backup_card.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace drivertest {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Seconds since the epoch of a UTC time written YYYYMMDDTHHMMSSZ; -1 when
// the text is not one.
long long UtcSeconds(const std::string &t) {
    if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return -1;
    for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        if (t[i] < '0' || t[i] > '9') return -1;
    auto n = [&](size_t at, size_t len) { return std::atoi(t.substr(at, len).c_str()); };
    // Days from the civil date, as the proleptic Gregorian calendar counts.
    int y = n(0, 4), m = n(4, 2), d = n(6, 2);
    y -= m <= 2;
    const long long era = y / 400, yoe = y - era * 400;
    const long long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    return days * 86400 + n(9, 2) * 3600 + n(11, 2) * 60 + n(13, 2);
}

#ifdef _WIN32
void ReadZone() { _tzset(); }
long ThisProcess() { return (long)GetCurrentProcessId(); }
// The C runtime reads only the offset from TZ.
const char *const kEastOfUtc = "CET-1";
#else
void ReadZone() { tzset(); }
long ThisProcess() { return (long)getpid(); }
const char *const kEastOfUtc = "CET-1CEST,M3.5.0,M10.5.0/3";
#endif

// This process's local zone for the object's lifetime; the C library is
// told at once, and again when it goes back.
class LocalZone {
public:
    explicit LocalZone(const std::string &tz) {
        ts::SetEnv("TZ", tz);
        ReadZone();
    }
    ~LocalZone() {
        ts::SetOrUnsetEnv("TZ", saved_);
        ReadZone();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    std::optional<std::string> saved_ = [] {
        const char *v = std::getenv("TZ");
        return v ? std::optional<std::string>(v) : std::nullopt;
    }();
};

// The library names its backup in UTC, with the zone, whatever the local
// zone is (one hour east of UTC here, so local time would show).
TEST_F(DriverTest, ABackupIsNamedInUtc) {
    SeedImage(Pattern());
    long long before = 0, after = 0;
    {
        LocalZone zone(kEastOfUtc);
        before = (long long)std::time(nullptr);
        Library lib(WdmLibrary());
        ASSERT_EQ(lib.HWInit(), 1);
        ASSERT_EQ(lib.Write(0x41, 0x0A), 1) << lib.LastError();
        lib.Unload();
        after = (long long)std::time(nullptr);
    }
    ASSERT_EQ(Backups().size(), 1u);
    const std::string name = fs::path(Backups()[0]).filename().string();
    // backup-20261225T125907Z-4711-1-3f09a1c2b4d6.bin
    ASSERT_GT(name.size(), 23u) << name;
    EXPECT_EQ(name.substr(0, 7), "backup-") << name;
    const long long at = UtcSeconds(name.substr(7, 16));
    EXPECT_GE(at, before) << name;
    EXPECT_LE(at, after) << name;
    std::string tail = "-";
    tail += std::to_string(ThisProcess());
    tail += "-1-" + EmulatedCardTag() + ".bin";
    EXPECT_EQ(name.substr(23), tail) << name;
}

class Listing : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(fs::create_directory(StateDir()));
#ifndef _WIN32
        ASSERT_EQ(chmod(StateDir().c_str(), 0700), 0);
#endif
    }
    void Put(const std::string &name, const Bytes &b = Ramp()) const {
        ts::WriteFile(ts::Join(StateDir(), name), std::string(b.begin(), b.end()));
    }
    // list-backups in a process of its own, started in the zone tz.
    ToolRun List(const std::string &tz) const {
        ts::EnvGuard saved({"TZ"});
        ts::SetEnv("TZ", tz);
        return RunTool(dir.path(), {"list-backups"});
    }
    std::string Line(const std::string &time, const std::string &shownName, const std::string &what = "matches no catalogue row",
                     const std::string &size = "256 bytes", const std::string &card = "not recorded") const {
        // Appended piece by piece: GCC 12 takes a literal + std::string for an
        // overlapping copy (-Wrestrict) in optimised builds.
        std::string line;
        for (const std::string *piece : {&time, &size, &shownName, &what}) line.append("  ").append(*piece);
        return line.append("  card: ").append(card);
    }
};

// Around the end of summer time in central Europe, 2026-10-25 01:00 UTC,
// when local time runs from 02:59:59 summer time back to 02:00 winter time.
// New names: 00:45 UTC (02:45 summer time) and 01:15 UTC (02:15 winter
// time, later although it reads earlier). Old names, in local time as they
// were made, read in the present zone.
struct ZoneRow {
    const char *label;
    const char *tz;
    std::vector<std::string> times;  // shown, newest first
    std::vector<std::string> names;  // in the same order
};
void PrintTo(const ZoneRow &r, std::ostream *os) { *os << r.label; }

class ListingInAZone : public Listing, public ::testing::WithParamInterface<ZoneRow> {};

TEST_P(ListingInAZone, IsNewestFirstByTheTrueInstant) {
    const ZoneRow &row = GetParam();
    for (const std::string &name : row.names) Put(name);
    ToolRun run = List(row.tz);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {"Backups in " + StateDir() + ", newest first:"};
    for (size_t i = 0; i < row.names.size(); ++i) expected.push_back(Line(row.times[i], row.names[i]));
    EXPECT_EQ(run.out, expected);
}

#ifdef _WIN32
// The C runtime reads only a zone's name and offset from TZ, no summer time.
INSTANTIATE_TEST_SUITE_P(
    Zones, ListingInAZone,
    ::testing::Values(
        // Nine hours east: New Year's morning there, the old year's evening in UTC.
        ZoneRow{"NineHoursEastAtNewYear", "JST-9", {"2027-01-01 05:00:00 +0900", "2026-07-01 12:30:00 +0900"},
                {"backup-20261231T200000Z-8-1.bin", "backup-20260701T033000Z-7-1.bin"}},
        ZoneRow{"Utc", "UTC0", {"2026-10-25 01:15:00 +0000"}, {"backup-20261025T011500Z-11-1.bin"}}),
    [](const auto &info) { return std::string(info.param.label); });
#else
INSTANTIATE_TEST_SUITE_P(
    Zones, ListingInAZone,
    ::testing::Values(
        ZoneRow{"CentralEurope", "CET-1CEST,M3.5.0,M10.5.0/3",
                // 02:15 and 02:45 of the hour that repeats: the offset tells
                // which run of it each was.
                {"2026-10-26 09:00:00 +0100", "2026-10-25 02:15:00 +0100", "2026-10-25 02:45:00 +0200",
                 "2026-10-25 01:30:00 +0200", "2026-10-24 12:00:00 +0200", "2026-07-01 12:30:00 +0200",
                 "2026-07-01 12:00:00 +0200"},
                {"backup-20261026-090000-12-1.bin", "backup-20261025T011500Z-11-1.bin",
                 "backup-20261025T004500Z-10-1.bin", "backup-20261025-013000-13-1.bin",
                 "backup-20261024-120000-9-1.bin", "backup-20260701T103000Z-8-1.bin",
                 "backup-20260701-120000-7-1.bin"}},
        // The old 01:30 is now UTC too, and so the newer of the two.
        ZoneRow{"Utc", "UTC0",
                {"2026-10-26 09:00:00 +0000", "2026-10-25 01:30:00 +0000", "2026-10-25 01:15:00 +0000",
                 "2026-10-25 00:45:00 +0000", "2026-10-24 12:00:00 +0000"},
                {"backup-20261026-090000-12-1.bin", "backup-20261025-013000-13-1.bin",
                 "backup-20261025T011500Z-11-1.bin", "backup-20261025T004500Z-10-1.bin",
                 "backup-20261024-120000-9-1.bin"}},
        // Far from UTC, New Year comes to the zone and to UTC on different
        // days of different years.
        ZoneRow{"FarEastAtNewYear", "<+14>-14", {"2027-01-01 01:00:00 +1400"}, {"backup-20261231T110000Z-8-1.bin"}},
        ZoneRow{"FarWestAtNewYear", "<-11>11", {"2026-12-31 18:00:00 -1100"}, {"backup-20270101T050000Z-8-1.bin"}}),
    [](const auto &info) { return std::string(info.param.label); });
#endif

// When a name gives a time, the calendar says what instant it is (taken
// here from the C library's timegm); a name without one stands at its file's
// time; within one second the file's time, then the process's count, decide.
struct Stamped {
    std::string name;
    long long mtimeNs;  // the file's modification time
};
struct OrderRow {
    const char *label;
    std::vector<Stamped> newestFirst;
};
void PrintTo(const OrderRow &r, std::ostream *os) { *os << r.label; }

constexpr long long kSecond = 1000000000LL;

// A UTC time written YYYYMMDDTHHMMSSZ as seconds since the epoch, by timegm,
// which normalises a day or second past the end as the calendar does.
long long ByTheCalendar(const std::string &t) {
    std::tm tm{};
    char zone = 0;
    EXPECT_EQ(std::sscanf(t.c_str(), "%4d%2d%2dT%2d%2d%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &tm.tm_sec, &zone),
              7)
        << t;
    tm.tm_year -= 1900, tm.tm_mon -= 1;
#ifdef _WIN32
    return (long long)_mkgmtime(&tm);
#else
    return (long long)timegm(&tm);
#endif
}

std::string UtcShown(long long seconds) {
    const std::time_t t = (std::time_t)seconds;
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

class ListingInOrder : public Listing, public ::testing::WithParamInterface<OrderRow> {};

TEST_P(ListingInOrder, IsNewestFirstByTheCalendarThenTheFileTime) {
    const OrderRow &row = GetParam();
    // Made oldest first, so that the order they were made in shows nothing.
    for (auto it = row.newestFirst.rbegin(); it != row.newestFirst.rend(); ++it) {
        Put(it->name);
        const std::string path = ts::Join(StateDir(), it->name);
#ifdef _WIN32
        // FILETIME counts 100 ns from 1601.
        const unsigned long long ticks = (unsigned long long)(it->mtimeNs / 100) + 116444736000000000ULL;
        const FILETIME at{(DWORD)ticks, (DWORD)(ticks >> 32)};
        HANDLE h = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << it->name;
        const BOOL set = SetFileTime(h, nullptr, &at, &at);
        CloseHandle(h);
        ASSERT_TRUE(set) << it->name;
#else
        const timespec at{(std::time_t)(it->mtimeNs / kSecond), (long)(it->mtimeNs % kSecond)};
        const timespec times[2] = {at, at};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << it->name;
#endif
    }
    ToolRun run = List("UTC0");
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> expected = {"Backups in " + StateDir() + ", newest first:"};
    for (const Stamped &f : row.newestFirst) {
        const bool timed = f.name.size() > 23 && f.name[15] == 'T' && f.name[22] == 'Z';
        const long long at = timed ? ByTheCalendar(f.name.substr(7, 16)) : f.mtimeNs / kSecond;
        // Listed in UTC, whose offset is +0000.
        expected.push_back(Line(UtcShown(at) + " +0000", f.name));
    }
    EXPECT_EQ(run.out, expected);
}

// 2000-01-01 00:00:00 UTC: a file time far from every name's.
constexpr long long kLongAgo = 946684800LL * kSecond;
// 2026-12-25 12:00:00 UTC.
constexpr long long kChristmasNoon = 1798200000LL * kSecond;

INSTANTIATE_TEST_SUITE_P(
    Rows, ListingInOrder,
    ::testing::Values(
        // February before and in a leap year, the last day of a month, and
        // the leap second the name may carry at the end of a year.
        OrderRow{"Calendar",
                 {{"backup-20280301T000000Z-1-1.bin", kLongAgo},
                  {"backup-20280229T235959Z-2-1.bin", kLongAgo},
                  {"backup-20280131T120000Z-3-1.bin", kLongAgo},
                  {"backup-20271231T235960Z-4-1.bin", kLongAgo},
                  {"backup-20271201T000000Z-5-1.bin", kLongAgo},
                  {"backup-20270228T120000Z-6-1.bin", kLongAgo}}},
        // A name without a time is as old as its file.
        OrderRow{"NameWithoutATime",
                 {{"backup-20261225T130000Z-1-1.bin", kLongAgo},
                  {"backup-saved-by-hand.bin", kChristmasNoon - 1800 * kSecond},
                  {"backup-20261225T110000Z-2-1.bin", kLongAgo}}},
        // Two processes in the same second: the later file is the newer,
        // whatever their counts; a process's own files, by its count.
        OrderRow{"WithinOneSecond",
                 {{"backup-20261225T120000Z-300-1.bin", kChristmasNoon + 900000000},
                  {"backup-20261225T120000Z-200-3.bin", kChristmasNoon + 100000000},
                  {"backup-20261225T120000Z-200-2.bin", kChristmasNoon + 100000000}}}),
    [](const auto &info) { return std::string(info.param.label); });

#ifndef _WIN32

// Names someone else may have given: a link named like a backup is listed
// but not followed, and no name reaches the terminal raw.
TEST_F(Listing, NeitherFollowsLinksNorPrintsControlCharacters) {
    Bytes bg = Ramp();
    bg[0x41] = 0x0A, bg[0x42] = 0x97, bg[0xFD] = 0x01;
    ts::WriteFile(dir.file("elsewhere.bin"), std::string(bg.begin(), bg.end()));
    ASSERT_EQ(symlink(dir.file("elsewhere.bin").c_str(), ts::Join(StateDir(), "backup-20261225T100000Z-1-1.bin").c_str()),
              0);
    Put("backup-20261225T110000Z-2-1.bin\n  2099-01-01 00:00:00  256 bytes  backup-forged.bin");
    Put("backup-20261225T120000Z-3-1\x1b[2J\xc2\x9b" "31m\\caf\xc3\xa9\xff.bin");
    // UTF-16 surrogates (U+D800, U+DFFF) are no characters in UTF-8; their
    // neighbours U+D7FF and U+E000 are.
    Put("backup-20261225T130000Z-4-1\xed\x9f\xbf\xed\xa0\x80\xed\xbf\xbf\xee\x80\x80.bin");
    // A card's label that someone wrote to hold terminal commands, of the
    // tag it claims: no identity of ours, so never shown.
    const std::string forged = "pci 0000:04:00.0 \x1b[2J\xc2\x9b" "31m";
    const std::string tag = korin::CardTag(forged);
    ts::WriteFile(ts::Join(StateDir(), korin::CardLabelName(tag)), forged + "\n");
    Put("backup-20261225T140000Z-5-1-" + tag + ".bin");

    ToolRun run = List("UTC0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              (std::vector<std::string>{
                  "Backups in " + StateDir() + ", newest first:",
                  Line("2026-12-25 14:00:00 +0000", "backup-20261225T140000Z-5-1-" + tag + ".bin",
                       "matches no catalogue row", "256 bytes", tag + ", whose label is missing"),
                  Line("2026-12-25 13:00:00 +0000",
                       "backup-20261225T130000Z-4-1\xed\x9f\xbf\\xED\\xA0\\x80\\xED\\xBF\\xBF\xee\x80\x80.bin"),
                  Line("2026-12-25 12:00:00 +0000", "backup-20261225T120000Z-3-1\\x1B[2J\\xC2\\x9B31m\\\\caf\xc3\xa9\\xFF.bin"),
                  Line("2026-12-25 11:00:00 +0000",
                       "backup-20261225T110000Z-2-1.bin\\x0A  2099-01-01 00:00:00  256 bytes  backup-forged.bin"),
                  Line("2026-12-25 10:00:00 +0000", "backup-20261225T100000Z-1-1.bin", "not a card image", "-"),
              }));
}

#endif

}  // namespace
}  // namespace drivertest
