// korin-eeprom restore in this process, on both builds: under Wine this is
// the Windows build's file and console handling of the same commands.
#include "tool/eeprom_tool.h"
#include "driver/settings.h"
#include "tests/driver/driver_harness.h"
#include "tests/driver/json_value.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace drivertest {
namespace {

// The tool loads the driver library by the dialog's search, which starts
// beside the program; this test program is not beside the built libraries,
// so their directory joins the search, as a directory on PATH would.
class RestoreInProcess : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
#ifdef _WIN32
        const char *old = std::getenv("PATH");
        const std::string path = ts::BinDir() + (old ? std::string(";") + old : std::string());
        SetEnvironmentVariableA("PATH", path.c_str());
#else
        const std::string bin = ts::BinDir();
        cookie_ = AddDllDirectory(std::wstring(bin.begin(), bin.end()).c_str());
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        if (cookie_) RemoveDllDirectory(cookie_);
#endif
        DriverTest::TearDown();
    }

private:
#ifdef _WIN32
    ts::EnvGuard path_{{"PATH"}};
#else
    DLL_DIRECTORY_COOKIE cookie_ = nullptr;
#endif
};

TEST_F(RestoreInProcess, PutsAnImageBackOnTheEmulatedCard) {
    std::vector<uint8_t> before(256), wanted(256);
    for (int i = 0; i < 256; ++i) before[i] = wanted[i] = static_cast<uint8_t>(i);
    // As before[i] is i, these two offsets go from 41 to 0A and from FF to 5C, so the run must
    // report exactly two differing bytes, the second at the very end of the image.
    wanted[0x41] = 0x0A, wanted[0xFF] = 0x5C;
    SeedImage(before);
    const std::string file = dir.file("wanted.bin");
    ts::WriteFile(file, std::string(wanted.begin(), wanted.end()));

    // The input stays empty, since with --yes there is no question to answer. Mode "w+" creates
    // the file, where "r" would fail because it does not exist yet.
    FILE *in = std::fopen(dir.file("in.txt").c_str(), "w+");
    FILE *out = std::fopen(dir.file("out.txt").c_str(), "w");
    FILE *err = std::fopen(dir.file("err.txt").c_str(), "w");
    ASSERT_TRUE(in && out && err);
    int status = korin_tool::Run({"restore", file, "--yes"}, korin_tool::Io{in, out, err, false});
    // Closing flushes the stdio buffers; without it the reads below could miss text the run has
    // already printed.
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
    // This holds only if the backup was taken before the first write; a later one would contain 0A
    // or 5C.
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
                  "  2025-01-01 00:00:00 +0000  10 bytes  backup-20250101-000000-12-1.bin  not a card image  card: "
                  "not recorded",
                  "  2024-06-11 14:25:01 +0000  256 bytes  backup-20240611-142501-4711-1.bin  matches no catalogue row  "
                  "card: not recorded",
                  "  2023-01-01 00:00:00 +0000  -  backup-20230101-000000-1-1.bin  not a card image  card: not recorded",
              }));
}

struct InProcessRun {
    int status;
    std::string out, err;
};

InProcessRun RunInProcess(const ts::TempDir &dir, const std::vector<std::string> &args) {
    FILE *in = std::fopen(dir.file("in.txt").c_str(), "w+");
    FILE *out = std::fopen(dir.file("out.txt").c_str(), "w");
    FILE *err = std::fopen(dir.file("err.txt").c_str(), "w");
    EXPECT_TRUE(in && out && err);
    if (!in || !out || !err) return {-1, "", ""};
    const int status = korin_tool::Run(args, korin_tool::Io{in, out, err, false});
    std::fclose(in), std::fclose(out), std::fclose(err);
    std::string text = ts::ReadFile(dir.file("out.txt")), errors = ts::ReadFile(dir.file("err.txt"));
    // The C runtime's text mode ends each line with CR LF.
    for (std::string *t : {&text, &errors})
        for (std::size_t at; (at = t->find("\r\n")) != std::string::npos;) t->erase(at, 1);
    return {status, text, errors};
}

// The card option, the catalogue and the JSON forms on both builds: the
// option is the core's setting for the run only, and each document parses.
TEST_F(RestoreInProcess, ChoosesTheCardByOptionAndPrintsJson) {
    std::vector<uint8_t> bg(256, 0x5A);
    bg[0x41] = 0x0A, bg[0x42] = 0x97, bg[0xFC] = 0x00, bg[0xFD] = 0x01, bg[0xFE] = 0x3A, bg[0xFF] = 0x5C;
    SeedImage(bg);
    ts::SetEnv("KORIN_BACKEND", "no-such-back-end");

    InProcessRun read = RunInProcess(dir, {"read", "--json", "--emulated"});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(korin::SettingAsSet("KORIN_BACKEND"), std::optional<std::string>("no-such-back-end"));
    std::string why;
    std::optional<JsonValue> doc = ParseJson(read.out, &why);
    ASSERT_TRUE(doc) << why << "\n" << read.out;
    EXPECT_EQ((*doc)["source"].string, "the emulated card, image " + ImagePath());
    ASSERT_EQ((*doc)["image"].array.size(), 256u);
    EXPECT_EQ((*doc)["image"][0x41].number, 0x0A);
    ASSERT_EQ((*doc)["matches"].array.size(), 3u);
    EXPECT_EQ((*doc)["matches"][0]["code"].string, "BG");

    // Without the option the setting holds.
    InProcessRun refused = RunInProcess(dir, {"read"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("unknown back-end \"no-such-back-end\""), std::string::npos) << refused.err;

    InProcessRun codes = RunInProcess(dir, {"--json", "codes", "e[hj]"});
    EXPECT_EQ(codes.status, 0) << codes.err;
    doc = ParseJson(codes.out, &why);
    ASSERT_TRUE(doc) << why << "\n" << codes.out;
    std::vector<std::string> rows;
    for (const JsonValue &r : doc->array) rows.push_back(r["code"].string + " " + std::to_string((int)r["row"].number));
    EXPECT_EQ(rows, (std::vector<std::string>{"EH 29", "EJ 30", "EJ 57"}));

    InProcessRun version = RunInProcess(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "korin-eeprom 1.0\n");
}

// What the commands take by name and print as times is the same on both
// systems: a backup's name is the state directory's backup even with a
// file of that name where the tool runs, a name's year 0000 is written
// with four digits, and bracket classes match in codes' patterns.
TEST_F(RestoreInProcess, NamesTimesAndPatternsAlikeOnBothSystems) {
    std::filesystem::create_directories(StateDir());
    std::vector<uint8_t> ramp(256);
    for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
    SeedImage(ramp);
    // Two bytes to write: each waits out a write cycle.
    std::vector<uint8_t> backup = ramp;
    backup[0x41] = 0x0A, backup[0x42] = 0x97;
    const std::string name = "backup-00000101T000000Z-5-1.bin";
    ts::WriteFile(ts::Join(StateDir(), name), std::string(backup.begin(), backup.end()));
    ts::WriteFile(dir.file(name), std::string(256, '\x33'));
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    InProcessRun restored = RunInProcess(dir, {"--emulated", "restore", name, "--yes"});
    std::filesystem::current_path(was);
    EXPECT_EQ(restored.status, 0) << restored.err;
    EXPECT_EQ(Image(), backup) << "the file where the tool ran was taken for the backup";
    EXPECT_NE(restored.out.find("the card now holds " + ts::Join(StateDir(), name)), std::string::npos)
        << restored.out;

    InProcessRun listed = RunInProcess(dir, {"--json", "list-backups"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::string why;
    std::optional<JsonValue> doc = ParseJson(listed.out, &why);
    ASSERT_TRUE(doc) << why << "\n" << listed.out;
    bool found = false;
    for (const JsonValue &b : doc->array)
        if (b["name"].string == name) {
            found = true;
            EXPECT_EQ(b["time"].string, "0000-01-01T00:00:00Z") << listed.out;
        }
    EXPECT_TRUE(found) << listed.out;

    InProcessRun codes = RunInProcess(dir, {"--json", "codes", "L[^[:alpha:]]"});
    EXPECT_EQ(codes.status, 0) << codes.err;
    doc = ParseJson(codes.out, &why);
    ASSERT_TRUE(doc) << why << "\n" << codes.out;
    std::vector<std::string> rows;
    for (const JsonValue &r : doc->array) rows.push_back(r["code"].string + " " + std::to_string((int)r["row"].number));
    EXPECT_EQ(rows, (std::vector<std::string>{"L2 150", "L4 151"}));
}

}  // namespace
}  // namespace drivertest
