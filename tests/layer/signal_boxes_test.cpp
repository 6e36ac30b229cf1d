// Termination signals as the program takes them, in the event loop: one
// that comes while a box is up answers it with its safest button, and a box
// opened after one is shown to nobody (its user is gone): it ends at once
// and its text goes to standard error instead. A signal came stays came, so
// the steps follow each other in one test.
#include "layer/portable/winapi.h"
#include "layer/qt/qt_backend.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace testing_support;

// Runs fn in the event loop of whatever opens next.
void Later(std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); }

// What fn writes to standard error.
std::string StandardError(const std::function<void()> &fn) {
    TempDir dir;
    const int file = ::open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int saved = ::dup(2);
    std::fflush(stderr);
    ::dup2(file, 2);
    fn();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    return ReadFile(dir.file("err"));
}

TEST(SignalAtABox, AnswersItsSafestButtonAndLaterBoxesGoToStandardError) {
    layer::OpenDisplayOrExit();
    // OK and Cancel, when a TERM comes while it waits: Cancel.
    Later([] { ::kill(::getpid(), SIGTERM); });
    EXPECT_EQ(MessageBoxA(nullptr, "Write the card?", "Question", MB_OKCANCEL), IDCANCEL);

    // One opened after the signal: nobody waits on it, its text is kept.
    // One that waited for a user would wait here until ctest ends the test
    // (with SIGKILL: the test takes SIGTERM in its event loop, as the program does).
    for (UINT type : {(UINT)MB_OK, (UINT)MB_OKCANCEL}) {
        int answer = 0;
        const std::string err =
            StandardError([&] { answer = MessageBoxA(nullptr, "Card programmed", "Done", type | MB_ICONASTERISK); });
        EXPECT_EQ(answer, type == MB_OK ? IDOK : IDCANCEL);
        // Its line first; the toolkit may add its own after.
        EXPECT_EQ(err.rfind("dalcrest: Done: Card programmed\n", 0), 0u) << err << "type " << type;
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Before anything can start a thread, as the program's entry does.
    layer::TakeTerminationSignalsInTheEventLoop();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
