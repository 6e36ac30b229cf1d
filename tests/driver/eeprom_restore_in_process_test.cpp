// korin-eeprom restore in this process, on both builds: under Wine this is
// the Windows build's file and console handling of the same commands.
#include "driver/tool/eeprom_tool.h"
#include "tests/driver/driver_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace drivertest {
namespace {

class RestoreInProcess : public DriverTest {};

TEST_F(RestoreInProcess, PutsAnImageBackOnTheEmulatedCard) {
    std::vector<uint8_t> before(256), wanted(256);
    for (int i = 0; i < 256; ++i) before[i] = wanted[i] = static_cast<uint8_t>(i);
    wanted[0x41] = 0x0A, wanted[0xFF] = 0x5C;
    SeedImage(before);
    const std::string file = dir.file("wanted.bin");
    ts::WriteFile(file, std::string(wanted.begin(), wanted.end()));

    FILE *in = std::fopen(dir.file("in.txt").c_str(), "w+");
    FILE *out = std::fopen(dir.file("out.txt").c_str(), "w");
    FILE *err = std::fopen(dir.file("err.txt").c_str(), "w");
    ASSERT_TRUE(in && out && err);
    int status = korin_tool::Run({"restore", file, "--yes"}, korin_tool::Io{in, out, err, false});
    std::fclose(in), std::fclose(out), std::fclose(err);

    EXPECT_EQ(status, 0) << ts::ReadFile(dir.file("err.txt"));
    std::vector<std::string> lines = ts::ReadLines(dir.file("out.txt"));
    auto has = [&](const std::string &line) {
        for (const std::string &l : lines)
            if (l == line) return true;
        return false;
    };
    EXPECT_TRUE(has("2 bytes differ:"));
    EXPECT_TRUE(has("  0x41: card 41, file 0A"));
    EXPECT_TRUE(has("  0xFF: card FF, file 5C"));
    EXPECT_TRUE(has("Wrote 2 bytes; the card now holds " + file));
    EXPECT_EQ(ts::ReadFile(dir.file("err.txt")), "");
    EXPECT_EQ(Image(), wanted);
    ASSERT_EQ(Backups().size(), 1u);
    EXPECT_EQ(ts::ReadBytes(Backups()[0]), before);
    EXPECT_TRUE(has("Backup of the card as it was: " + Backups()[0]));
}

// The listing through the library's own directory reading: names, sizes,
// codes, newest first, and an entry that is no file listed without a size.
TEST_F(RestoreInProcess, ListsTheBackupsNewestFirst) {
    std::filesystem::create_directories(StateDir());
    std::vector<uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    ts::WriteFile(ts::Join(StateDir(), "backup-20240611-142501-4711-1.bin"), std::string(ramp.begin(), ramp.end()));
    ts::WriteFile(ts::Join(StateDir(), "backup-20250101-000000-12-1.bin"), std::string(10, '\0'));
    ts::WriteFile(ts::Join(StateDir(), "card-eeprom.bin"), std::string(ramp.begin(), ramp.end()));
    std::filesystem::create_directory(ts::Join(StateDir(), "backup-20230101-000000-1-1.bin"));

    // Local time is shown with its offset; in UTC that is +0000.
    ts::EnvGuard zone({"TZ"});
    ts::SetEnv("TZ", "UTC0");
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
    FILE *in = std::fopen(dir.file("in.txt").c_str(), "w+");
    FILE *out = std::fopen(dir.file("out.txt").c_str(), "w");
    FILE *err = std::fopen(dir.file("err.txt").c_str(), "w");
    ASSERT_TRUE(in && out && err);
    int status = korin_tool::Run({"list-backups"}, korin_tool::Io{in, out, err, false});
    std::fclose(in), std::fclose(out), std::fclose(err);

    EXPECT_EQ(status, 0) << ts::ReadFile(dir.file("err.txt"));
    EXPECT_EQ(ts::ReadLines(dir.file("out.txt")),
              (std::vector<std::string>{
                  "Backups in " + StateDir() + ", newest first:",
                  "  2025-01-01 00:00:00 +0000  10 bytes  backup-20250101-000000-12-1.bin  not a card image",
                  "  2024-06-11 14:25:01 +0000  256 bytes  backup-20240611-142501-4711-1.bin  matches no catalogue row",
                  "  2023-01-01 00:00:00 +0000  -  backup-20230101-000000-1-1.bin  not a card image",
              }));
}

}  // namespace
}  // namespace drivertest
