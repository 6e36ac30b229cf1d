// Start-up: which driver library the program takes, and what it says when
// there is none.
#include "app/dalcrest_app.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

TEST(StartUp, NeitherInstalledShowsOnlyTheErrorBox) {
    ProgramRun run;
    // Starts as true so that the check below fails if the handler does not run.
    bool dialogWithTheBox = true;
    ui::Script script;
    script.OnMessageBox([&](const ui::MessageBoxSeen &) {
        dialogWithTheBox = ui::FindShownDialog(kDialogCaption) != nullptr;
    });
    EXPECT_FALSE(run.Run(script));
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
    // On Windows the program's own calls are not reported, so two failed loads leave an empty
    // trace.
    const std::vector<std::string> tried;
#endif
    EXPECT_EQ(run.Trace(), tried);
}

}  // namespace
