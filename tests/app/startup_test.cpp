// Start-up: which driver library the program takes, and what it says when
// there is none.
#include "app/dalcrest_app.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

using namespace testing_support;

// What the program's globals held while the dialog was open. The -1 is neither variant's value, so
// a dialog that did not appear cannot pass for one.
struct Seen {
    bool dialog = false;
    int32_t wdm = -1;
    std::string profile;
    bool driverLoaded = false;
};

// Runs the program up to its dialog, takes the snapshot there and leaves with Escape. It also
// checks that the start showed no message box.
Seen RunAndCancel(ProgramRun &run) {
    Seen seen;
    ui::Script script;
    // Called from inside Run, which is why the values are copied out here instead of being read
    // after the program has finished.
    script.OnDialog(kDialogCaption, [&](HWND dlg) {
        seen.dialog = true;
        seen.wdm = g_bWdmDriver;
        seen.profile = g_szProfileFile;
        seen.driverLoaded = g_hDriver != nullptr;
        ui::PressKey(GetDlgItem(dlg, IDCANCEL), VK_ESCAPE);
    });
    EXPECT_FALSE(run.Run(script));
    EXPECT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");
    EXPECT_TRUE(script.MessageBoxes().empty());
    return seen;
}

TEST(StartUp, BothVariantsInstalledTakesWdm) {
    ProgramRun run;
    run.InstallBoth();
    Seen seen = RunAndCancel(run);
    EXPECT_TRUE(seen.dialog);
    EXPECT_EQ(seen.wdm, 1);
    EXPECT_EQ(seen.profile, "KorinTV2K.ini");
    EXPECT_TRUE(seen.driverLoaded);
    // Cancel leaves the library loaded until the process ends.
    EXPECT_NE(g_hDriver, nullptr);
    // The library writes its load line while it is being loaded, before the program's own call is
    // reported. A failed try of another library would stand ahead of it.
    EXPECT_EQ(run.Trace().front(), "load KorinTV2K");
}

TEST(StartUp, OnlyVxdInstalledTakesVxd) {
    ProgramRun run;
    run.InstallVxd();
    Seen seen = RunAndCancel(run);
    EXPECT_TRUE(seen.dialog);
    EXPECT_EQ(seen.wdm, 0);
    EXPECT_EQ(seen.profile, "KorinData.ini");
    // Choosing a profile name creates no file; cancelling must leave none behind.
    EXPECT_FALSE(FileExists(ProgramRun::ProfilePath("KorinData.ini")));
}

// What the process writes to standard error while it lives, into a file.
class StderrToFile {
public:
    explicit StderrToFile(const std::string &path) : path_(path) {
        std::fflush(stderr);
#ifdef _WIN32
        saved_ = _dup(2);
        int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, 0600);
        _dup2(fd, 2);
        _close(fd);
#else
        saved_ = dup(2);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
#endif
    }
    std::string Stop() {
        std::fflush(stderr);
#ifdef _WIN32
        _dup2(saved_, 2);
        _close(saved_);
#else
        dup2(saved_, 2);
        close(saved_);
#endif
        return ReadFile(path_);
    }

private:
    std::string path_;
    int saved_;
};

TEST(StartUp, NeitherInstalledShowsOnlyTheErrorBox) {
    ProgramRun run;
    bool dialogWithTheBox = true;
    ui::Script script;
    script.OnMessageBox([&](const ui::MessageBoxSeen &) {
        dialogWithTheBox = ui::FindShownDialog(kDialogCaption) != nullptr;
    });
    StderrToFile err(run.dir().file("stderr.txt"));
    EXPECT_FALSE(run.Run(script));
    std::string said = err.Stop();
    // Text mode on Windows ends each line with CR LF.
    for (std::string::size_type at; (at = said.find("\r\n")) != std::string::npos;) said.erase(at, 1);
    // Standard error says where the libraries were looked for: the one
    // directory this run searches first, every place on a line of its own.
    const std::string head =
        "dalcrest: no driver library could be loaded; KorinTV2K.dll and KorinTV32.dll were looked for in these "
        "places, in this order:\n";
    EXPECT_EQ(said.substr(0, head.size()), head) << said;
    EXPECT_NE(said.find("\ndalcrest:   " + run.dir().file("drivers") + "\n"), std::string::npos) << said;
#ifndef _WIN32
    EXPECT_NE(said.find("\ndalcrest:   /usr/lib\n"), std::string::npos) << said;
#else
    // Then as the loader goes on: the system directory, the 16-bit one, the
    // Windows directory, then PATH.
    char system[MAX_PATH] = "", windows[MAX_PATH] = "";
    ASSERT_GT(GetSystemDirectoryA(system, MAX_PATH), 0u);
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    std::vector<std::string> order = {run.dir().file("drivers"), system, std::string(windows) + "\\System", windows};
    const char *path = std::getenv("PATH");
    if (path && *path && *path != ';') order.push_back(std::string(path).substr(0, std::string(path).find(';')));
    std::string::size_type at = 0;
    for (const std::string &place : order) {
        const std::string::size_type found = said.find("\ndalcrest:   " + place + "\n", at);
        EXPECT_NE(found, std::string::npos) << place << " missing, or out of the loader's order, in:\n" << said;
        if (found != std::string::npos) at = found + 1;
    }
#endif
    ASSERT_TRUE(script.Done()) << script.Failure();
    EXPECT_EQ(script.Failure(), "");
    ASSERT_EQ(script.MessageBoxes().size(), 1u);
    const ui::MessageBoxSeen &box = script.MessageBoxes()[0];
    EXPECT_EQ(box.text, "Please install WDM driver first!\nOr driver is not installed properly!");
    EXPECT_EQ(box.caption, "Dalcrest Error Message");
    EXPECT_EQ(box.icon, (unsigned)MB_ICONERROR);
    EXPECT_FALSE(box.owned);
    EXPECT_FALSE(dialogWithTheBox);
    EXPECT_EQ(g_hDriver, nullptr);
    // Both variants were tried, WDM first, and neither was loaded: the
    // driver's own trace starts only when a library is loaded.
#ifndef _WIN32
    const std::vector<std::string> tried = {"app LoadLibraryA KorinTV2K.dll -> fail",
                                            "app LoadLibraryA KorinTV32.dll -> fail"};
#else
    const std::vector<std::string> tried;
#endif
    EXPECT_EQ(run.Trace(), tried);
}

}  // namespace
