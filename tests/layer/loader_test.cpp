// Loading the driver library: by full name, from trusted directories only,
// and never from the current directory.
#include "driver/korin_driver.h"
#include "layer/portable/dll_search.h"
#include "layer/portable/winapi.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#ifndef _WIN32
#include "layer/posix/api_trace.h"

#include <dlfcn.h>
#endif

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// Stands in a directory for a scope. Declared after the directory's TempDir,
// it leaves first: Windows cannot remove the current directory.
class ScopedCurrentDir {
public:
    explicit ScopedCurrentDir(const std::string &dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

class Loader : public ::testing::Test {
protected:
    void SetUp() override { cwd_ = fs::current_path(); }
    void TearDown() override {
        fs::current_path(cwd_);
        UseProgramDllSearch();
    }
    fs::path cwd_;
};

TEST_F(Loader, FullPathLoadsAndResolvesByName) {
    HMODULE h = LoadLibraryA(Join(BinDir(), "KorinTV2K.dll").c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_NE(GetProcAddress(h, KORIN_NAME_HWINIT), nullptr);
    EXPECT_NE(GetProcAddress(h, KORIN_NAME_FREE), nullptr);
    EXPECT_EQ(GetProcAddress(h, "KORIN_NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(h));
}

#ifndef _WIN32
// On Windows the program keeps the system's standard order, which cannot be
// had back once a process has chosen its directories this way.
TEST_F(Loader, BareNameIsFoundInAnAddedDirectory) {
    TempDir dir;
    ASSERT_TRUE(CopyFileOver(Join(BinDir(), "KorinTV32.dll"), dir.file("KorinTV32.dll")));
    ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_USER_DIRS));
    DLL_DIRECTORY_COOKIE cookie = AddDllDirectory(fs::path(dir.path()).wstring().c_str());
    ASSERT_NE(cookie, nullptr);
    HMODULE h = LoadLibraryA("KorinTV32.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetProcAddress(h, KORIN_NAME_FREE), nullptr);  // the VxD variant has none
    EXPECT_TRUE(FreeLibrary(h));
    EXPECT_TRUE(RemoveDllDirectory(cookie));
    EXPECT_EQ(LoadLibraryA("KorinTV32.dll"), nullptr);
}
#endif

TEST_F(Loader, NeverLoadsFromTheCurrentDirectory) {
    TempDir dir;
    ASSERT_TRUE(CopyFileOver(Join(BinDir(), "KorinTV32.dll"), dir.file("KorinTV32.dll")));
    ScopedCurrentDir inDir(dir.path());
    UseProgramDllSearch();
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("KorinTV32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

TEST_F(Loader, MissingLibraryFailsWithModuleNotFound) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("NoSuchDriver.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

#ifdef _WIN32
// The program's search on Windows is the standard order without the current
// directory. Copies of a driver, under a name nothing else uses, lie in the
// places a case lists; a bare name must find the copy in the place that
// comes first in the program's order, or none at all.
enum class Place { Program, System, Windows, Current, Path };

struct SearchCase {
    const char *what;
    std::vector<Place> copies;
    std::optional<Place> found;  // none: not loaded
};
void PrintTo(const SearchCase &c, std::ostream *os) { *os << c.what; }

class ProgramSearch : public Loader, public ::testing::WithParamInterface<SearchCase> {
protected:
    void TearDown() override {
        SetEnvironmentVariableA("PATH", oldPath_.c_str());
        for (const std::string &copy : copies_) RemoveFile(copy);
        Loader::TearDown();
    }

    std::string Dir(Place place) {
        char buf[MAX_PATH];
        switch (place) {
        case Place::Program: return ExeDir();
        case Place::System: return std::string(buf, GetSystemDirectoryA(buf, MAX_PATH));
        case Place::Windows: return std::string(buf, GetWindowsDirectoryA(buf, MAX_PATH));
        case Place::Current: return current_.path();
        case Place::Path: return onPath_.path();
        }
        return {};
    }

    static std::string Lower(std::string s) {
        for (char &c : s) c = (char)std::tolower((unsigned char)c);
        return s;
    }

    static constexpr const char *kName = "KorinSearchProbe.dll";
    TempDir current_, onPath_;
    std::string oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::vector<std::string> copies_;
};

TEST_P(ProgramSearch, FindsTheFirstCopyInTheStandardOrderSkippingTheCurrentDirectory) {
    const SearchCase &c = GetParam();
    for (Place place : c.copies) {
        copies_.push_back(Join(Dir(place), kName));
        ASSERT_TRUE(CopyFileOver(Join(BinDir(), "KorinTV32.dll"), copies_.back())) << copies_.back();
    }
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", (oldPath_ + ";" + onPath_.path()).c_str()));
    ScopedCurrentDir inDir(current_.path());
    UseProgramDllSearch();

    SetLastError(0);
    HMODULE h = LoadLibraryA(kName);
    if (!c.found) {
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    } else {
        ASSERT_NE(h, nullptr) << "error " << GetLastError();
        char path[MAX_PATH];
        std::string loaded(path, GetModuleFileNameA(h, path, MAX_PATH));
        EXPECT_EQ(Lower(loaded), Lower(Join(Dir(*c.found), kName)));
    }
    if (h) FreeLibrary(h);
}

const SearchCase kSearchCases[] = {
    {"CurrentDirectoryOnly", {Place::Current}, std::nullopt},
    {"ProgramDirectory", {Place::Program}, Place::Program},
    {"SystemDirectory", {Place::System}, Place::System},
    {"WindowsDirectory", {Place::Windows}, Place::Windows},
    {"Path", {Place::Path}, Place::Path},
    {"ProgramBeforeSystem", {Place::System, Place::Program}, Place::Program},
    {"SystemBeforeWindows", {Place::Windows, Place::System}, Place::System},
    {"WindowsBeforePath", {Place::Path, Place::Windows}, Place::Windows},
    {"CurrentIsSkippedForPath", {Place::Current, Place::Path}, Place::Path},
};

INSTANTIATE_TEST_SUITE_P(Windows, ProgramSearch, ::testing::ValuesIn(kSearchCases),
                         [](const auto &info) { return std::string(info.param.what); });
#endif

#ifndef _WIN32
TEST_F(Loader, ANameWithADirectoryLoadsAsGiven) {
    TempDir dir;
    fs::create_directory(dir.file("drv"));
    ASSERT_TRUE(CopyFileOver(Join(BinDir(), "KorinTV32.dll"), dir.file("drv/KorinTV32.dll")));
    ScopedCurrentDir inDir(dir.path());
    HMODULE h = LoadLibraryA("./drv/KorinTV32.dll");
    ASSERT_NE(h, nullptr);
    FreeLibrary(h);
}

// Where a bare name is found. The system's library path is searched by us,
// not by the dynamic loader, which reads an empty or relative entry of
// LD_LIBRARY_PATH against the current directory; but the dynamic loader
// reads that variable only as a process starts, and the program's
// directory is where the running program lies. So each case runs in a
// child: a copy of this test program in a scratch tree, started there
// with the case's LD_LIBRARY_PATH, loads the driver by bare name and says
// which copy it got.
enum class Place {
    Program,    // tree/bin, the child's own directory
    Installed,  // tree/lib/dalcrest, where an installed copy keeps its drivers
    Current,    // tree, the current directory
    Sub,        // tree/sub, named by a relative entry
    Abs,        // tree/abs, named by an absolute one
};

std::string PlaceIn(const std::string &tree, Place place) {
    switch (place) {
    case Place::Program: return Join(tree, "bin");
    case Place::Installed: return Join(tree, "lib/dalcrest");
    case Place::Current: return tree;
    case Place::Sub: return Join(tree, "sub");
    case Place::Abs: return Join(tree, "abs");
    }
    return {};
}

struct BareNameCase {
    const char *label;
    const char *libraryPath;  // "@" stands for the tree's path; null: unset
    std::vector<Place> copies;
    std::optional<Place> loadsFrom;  // nothing: none loads
};
void PrintTo(const BareNameCase &c, std::ostream *os) { *os << c.label; }

class BareName : public ::testing::TestWithParam<BareNameCase> {};

constexpr const char *kChildTest = "BareNameChild.LoadsTheDriverAndSaysWhichCopy";

TEST_P(BareName, IsFoundInTheProgramsOrderNeverInTheCurrentDirectory) {
    const BareNameCase &c = GetParam();
    TempDir dir;
    const std::string tree = fs::canonical(dir.path()).string();
    for (Place place : {Place::Program, Place::Installed, Place::Sub, Place::Abs})
        fs::create_directories(PlaceIn(tree, place));
    const std::string child = Join(PlaceIn(tree, Place::Program), "layer_tests");
    ASSERT_TRUE(CopyFileOver(fs::read_symlink("/proc/self/exe").string(), child));
    for (Place place : c.copies)
        ASSERT_TRUE(CopyFileOver(Join(BinDir(), "KorinTV32.dll"), Join(PlaceIn(tree, place), "KorinTV32.dll")));
    std::optional<std::string> value;
    if (c.libraryPath) {
        value = c.libraryPath;
        for (size_t at; (at = value->find('@')) != std::string::npos;) value->replace(at, 1, tree);
    }

    ChildRun run = RunTestInChild(kChildTest, "KorinTV32.dll", {{"LD_LIBRARY_PATH", value}}, tree, child);
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_EQ(run.report.size(), 1u) << run.output;
    const std::string expected =
        c.loadsFrom ? Join(PlaceIn(tree, *c.loadsFrom), "KorinTV32.dll")
                    : "none, error " + std::to_string(ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(run.report[0], expected) << "LD_LIBRARY_PATH=" << value.value_or("(unset)");
}

const BareNameCase kBareNameCases[] = {
    // The program's order.
    {"ProgramDirectory", nullptr, {Place::Program}, Place::Program},
    {"InstalledDriverDirectory", nullptr, {Place::Installed}, Place::Installed},
    {"ProgramBeforeInstalled", nullptr, {Place::Installed, Place::Program}, Place::Program},
    {"InstalledBeforeLibraryPath", "@/abs", {Place::Abs, Place::Installed}, Place::Installed},
    {"CurrentDirectoryNever", nullptr, {Place::Current}, std::nullopt},
    // Only the absolute entries of LD_LIBRARY_PATH: the current directory
    // and sub hold a copy in each of these cases, abs in most.
    {"EmptyAtTheEnd", "/usr/lib:", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"EmptyAtTheStart", ":/usr/lib", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"EmptyBetween", "/usr/lib::/lib", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"EmptyAfterSemicolon", "/usr/lib;", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"Dot", ".", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"Relative", "sub", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"DotRelative", "./sub:/usr/lib", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"Origin", "$ORIGIN/..", {Place::Current, Place::Sub, Place::Abs}, std::nullopt},
    {"Absolute", "@/abs", {Place::Current, Place::Sub, Place::Abs}, Place::Abs},
    {"AbsoluteAfterEmpty", "::@/abs", {Place::Current, Place::Sub, Place::Abs}, Place::Abs},
    {"AbsoluteAfterRelative", "sub:@/abs/", {Place::Current, Place::Sub, Place::Abs}, Place::Abs},
    {"AbsoluteAfterSemicolon", "/usr/lib;@/abs", {Place::Current, Place::Sub, Place::Abs}, Place::Abs},
};

INSTANTIATE_TEST_SUITE_P(Cases, BareName, ::testing::ValuesIn(kBareNameCases),
                         [](const ::testing::TestParamInfo<BareNameCase> &info) {
                             return std::string(info.param.label);
                         });

// The child's half of the rows above.
TEST(BareNameChild, LoadsTheDriverAndSaysWhichCopy) {
    std::optional<std::string> name = ChildCase();
    if (!name) GTEST_SKIP() << "runs only as the child of the BareName rows";
    UseProgramDllSearch();
    SetLastError(0);
    HMODULE h = LoadLibraryA(name->c_str());
    if (!h) {
        ReportToParent("none, error " + std::to_string(GetLastError()));
        return;
    }
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(GetProcAddress(h, KORIN_NAME_HWINIT)), &info), 0);
    ReportToParent(fs::canonical(info.dli_fname).string());
    EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(Loader, AFileThatIsNotALibraryIsABadFormat) {
    TempDir dir;
    WriteFile(dir.file("KorinTV2K.dll"), "not a library");
    EXPECT_EQ(LoadLibraryA(dir.file("KorinTV2K.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
}
#endif

#ifndef _WIN32
// The system's texts as Windows gives them: the sentence and its line end,
// in a buffer with room for the text and its NUL, or nothing at all.
struct MessageCase {
    const char *label;
    DWORD code;
    DWORD size;         // of the buffer offered
    const char *text;   // nullptr: refused
    DWORD error;        // when refused
};
void PrintTo(const MessageCase &c, std::ostream *os) { *os << c.label; }

class SystemMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SystemMessage, IsTheSystemsTextOrARefusal) {
    const MessageCase &c = GetParam();
    // The byte after the buffer offered shows whether anything was written past it.
    char buffer[256];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_LT(c.size, sizeof buffer);
    SetLastError(ERROR_SUCCESS);
    const DWORD got = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code, 0,
                                     buffer, c.size, nullptr);
    if (c.text) {
        EXPECT_EQ(got, (DWORD)std::strlen(c.text));
        EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.text);
    } else {
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(buffer[c.size], '#') << "written past the buffer";
}

INSTANTIATE_TEST_SUITE_P(
    Each, SystemMessage,
    ::testing::Values(
        MessageCase{"ADiskThatIsFull", ERROR_DISK_FULL, 100, "There is not enough space on the disk.\r\n", 0},
        MessageCase{"AccessDenied", ERROR_ACCESS_DENIED, 100, "Access is denied.\r\n", 0},
        MessageCase{"ABufferWithRoomForTheNul", ERROR_ACCESS_DENIED, 20, "Access is denied.\r\n", 0},
        MessageCase{"ABufferAsLongAsTheText", ERROR_ACCESS_DENIED, 19, nullptr, ERROR_INSUFFICIENT_BUFFER},
        MessageCase{"ACodeWithoutAText", 0x2468, 100, nullptr, ERROR_MR_MID_NOT_FOUND}),
    [](const auto &info) { return std::string(info.param.label); });
#endif

TEST(Com, InitialisationIsCountedPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
#ifndef _WIN32
    EXPECT_EQ(layer::ComInitDepth(), 2);
#endif
    CoUninitialize();
    CoUninitialize();
#ifndef _WIN32
    EXPECT_EQ(layer::ComInitDepth(), 0);
    // An unbalanced call shows.
    CoUninitialize();
    EXPECT_EQ(layer::ComInitDepth(), -1);
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    EXPECT_EQ(layer::ComInitDepth(), 0);
#endif
}

}  // namespace
