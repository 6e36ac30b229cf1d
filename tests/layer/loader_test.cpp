// Loading the driver library: by full name, from trusted directories only,
// and never from the current directory.
#include "driver/korin_driver.h"
#include "layer/portable/dll_search.h"
#include "layer/portable/winapi.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

#ifndef _WIN32
#include "layer/posix/api_trace.h"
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
        SetDefaultDllDirectories(kProgramDllSearch);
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

TEST_F(Loader, NeverLoadsFromTheCurrentDirectory) {
    TempDir dir;
    ASSERT_TRUE(CopyFileOver(Join(BinDir(), "KorinTV32.dll"), dir.file("KorinTV32.dll")));
    ScopedCurrentDir inDir(dir.path());
    SetDefaultDllDirectories(kProgramDllSearch);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("KorinTV32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

TEST_F(Loader, MissingLibraryFailsWithModuleNotFound) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("NoSuchDriver.dll"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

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

TEST_F(Loader, AFileThatIsNotALibraryIsABadFormat) {
    TempDir dir;
    WriteFile(dir.file("KorinTV2K.dll"), "not a library");
    EXPECT_EQ(LoadLibraryA(dir.file("KorinTV2K.dll").c_str()), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_EXE_FORMAT);
}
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
