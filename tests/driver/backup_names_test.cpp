// Backup names carry the moment in UTC, so that korin-eeprom list-backups
// puts the newest first whatever the local clock did in between (a change
// of zone, the hour that repeats when summer time ends), and shows it in
// local time. Names from before, in local time, are still read.
#include "tests/driver/driver_harness.h"
#include "tests/driver/tool_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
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
    // backup-20261225T125907Z-4711-1.bin
    ASSERT_GT(name.size(), 23u) << name;
    EXPECT_EQ(name.substr(0, 7), "backup-") << name;
    const long long at = UtcSeconds(name.substr(7, 16));
    EXPECT_GE(at, before) << name;
    EXPECT_LE(at, after) << name;
    std::string tail = "-";
    tail += std::to_string(ThisProcess());
    tail += "-1.bin";
    EXPECT_EQ(name.substr(23), tail) << name;
}

#ifndef _WIN32

class Listing : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_EQ(mkdir(StateDir().c_str(), 0700), 0);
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
    std::string Line(const std::string &time, const std::string &shownName, const std::string &what = "codes: none",
                     const std::string &size = "256 bytes") const {
        // Appended piece by piece: GCC 12 takes a literal + std::string for an
        // overlapping copy (-Wrestrict) in optimised builds.
        std::string line;
        for (const std::string *piece : {&time, &size, &shownName, &what}) line.append("  ").append(*piece);
        return line;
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

INSTANTIATE_TEST_SUITE_P(
    Zones, ListingInAZone,
    ::testing::Values(
        ZoneRow{"CentralEurope", "CET-1CEST,M3.5.0,M10.5.0/3",
                {"2026-10-26 09:00:00", "2026-10-25 02:15:00", "2026-10-25 02:45:00", "2026-10-25 01:30:00",
                 "2026-10-24 12:00:00"},
                {"backup-20261026-090000-12-1.bin", "backup-20261025T011500Z-11-1.bin",
                 "backup-20261025T004500Z-10-1.bin", "backup-20261025-013000-13-1.bin",
                 "backup-20261024-120000-9-1.bin"}},
        // The old 01:30 is now UTC too, and so the newer of the two.
        ZoneRow{"Utc", "UTC0",
                {"2026-10-26 09:00:00", "2026-10-25 01:30:00", "2026-10-25 01:15:00", "2026-10-25 00:45:00",
                 "2026-10-24 12:00:00"},
                {"backup-20261026-090000-12-1.bin", "backup-20261025-013000-13-1.bin",
                 "backup-20261025T011500Z-11-1.bin", "backup-20261025T004500Z-10-1.bin",
                 "backup-20261024-120000-9-1.bin"}}),
    [](const auto &info) { return std::string(info.param.label); });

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

    ToolRun run = List("UTC0");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              (std::vector<std::string>{
                  "Backups in " + StateDir() + ", newest first:",
                  Line("2026-12-25 12:00:00", "backup-20261225T120000Z-3-1\\x1B[2J\\xC2\\x9B31m\\\\caf\xc3\xa9\\xFF.bin"),
                  Line("2026-12-25 11:00:00",
                       "backup-20261225T110000Z-2-1.bin\\x0A  2099-01-01 00:00:00  256 bytes  backup-forged.bin"),
                  Line("2026-12-25 10:00:00", "backup-20261225T100000Z-1-1.bin", "not a card image", "-"),
              }));
}

#endif

}  // namespace
}  // namespace drivertest
