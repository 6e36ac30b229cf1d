// One run of the program as a user starts it, inside the test process: the
// chosen driver libraries installed in a scratch directory that takes the
// place of the program's own (the system's directories stay searched, and
// hold no driver), the driver's state, trace and the profile kept in scratch
// places too, and the real InitInstance driven by a UI script.
#ifndef DALCREST_PROGRAM_RUN_H
#define DALCREST_PROGRAM_RUN_H

#include "tests/support/test_support.h"
#include "tests/support/ui_driver.h"

#include <string>
#include <vector>

namespace testing_support {

class ProgramRun {
public:
    // Starts with no driver installed; the Install calls put library files
    // into the only directory the run searches.
    ProgramRun();
    ~ProgramRun();
    ProgramRun(const ProgramRun &) = delete;
    ProgramRun &operator=(const ProgramRun &) = delete;

    void Install(const std::string &source, const std::string &asName);
    void InstallBoth();
    void InstallWdm();
    void InstallVxd();

    // The emulated card's image before the run; every byte i is Seed(i).
    void SeedCard();
    static unsigned char Seed(int offset) { return (unsigned char)(offset ^ 0x5A); }
    std::vector<unsigned char> Card() const;
    bool CardExists() const;

    // A fault of the emulated card, e.g. "hwinit" or "nak@FD".
    void Fault(const std::string &fault);
    // For the "faildelay" test driver: its nth delay after KORIN_HWInit
    // fails (1 is the one right after it).
    void FailDelay(int n);

    // Runs InitInstance with the script started; returns its result.
    int Run(ui::Script &script);

    // The driver's trace merged with the program's own library and COM
    // calls (on Linux, where our layer can report them), with diagnostics
    // and the backup's path left out.
    std::vector<std::string> Trace() const;

    // The profile file for a bare name, where the profile service keeps it.
    static std::string ProfilePath(const char *name);
    std::string Profile(const char *name, const char *key) const;  // "<none>" when missing

    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    std::string drivers_;
    void *cookie_ = nullptr;
};

// The dialog's caption.
inline constexpr const char *kDialogCaption = "Dalcrest Utility Ver. 1.0";

}  // namespace testing_support

#endif
