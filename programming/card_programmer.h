// One programming run on a loaded driver library, as both the dialog and
// the command line make it: resolve the entry points, initialise, six paced
// writes, the read-back where the driver offers one, report, record the
// profile entries, release and unload. What differs between the two is only
// how a result reaches the user, which a subclass provides.
#ifndef DALCREST_CARD_PROGRAMMER_H
#define DALCREST_CARD_PROGRAMMER_H

#include "catalogue/card_catalogue.h"
#include "driver/korin_driver.h"
#include "layer/portable/winapi.h"

#include <string>

class CCardProgrammer {
public:
    enum class Outcome {
        Programmed,         // the card holds the row and the profile records it
        ProfileNotWritten,  // the card holds the row; the profile could not be written
        Failed,             // the card may not hold the row; nothing recorded
        Declined,           // asked before writing and told no; nothing written
    };

    virtual ~CCardProgrammer() = default;

protected:
    // The whole run for row, through hDriver, which it unloads at the end
    // whatever happens. bWdmDriver and pszProfileFile are the variant's.
    Outcome ProgramCard(HMODULE hDriver, BOOL bWdmDriver, LPCSTR pszProfileFile, const CARD_ENTRY &row);

    // Talks to the card: initialise, six paced writes, then the read-back
    // where the driver offers one. FALSE when any step failed; *pError then
    // holds the message for the user.
    BOOL WriteCardEeprom(const CARD_ENTRY &row, std::string *pError);
    // The twelve profile entries. FALSE when a write failed (the rest are
    // still attempted); m_dwProfileError then holds the first failure's code.
    BOOL WriteProductInfo(const CARD_ENTRY &row);

    // How the run reaches the user. "Done!" comes before the profile is
    // written; a failure's text is complete.
    virtual void ReportDone(const std::string &text) = 0;
    virtual void ReportFailure(const std::string &text) = 0;
    // Once the card is initialised, before the first write: FALSE stops the
    // run with nothing written. The dialog has asked already.
    virtual BOOL ConfirmWrite(const CARD_ENTRY &row) {
        (void)row;
        return TRUE;
    }
    // After each of the six writes the driver took.
    virtual void ReportProgress(int nWritten, int nTotal) {
        (void)nWritten;
        (void)nTotal;
    }

    // Which card the driver is aimed at and where its backup went, as lines
    // to add to a message ("\n\nCard: ..."); empty with a driver that cannot
    // say. said is the message they go under.
    std::string CardText(const std::string &said = std::string()) const;
    // The driver's one-line account of the card alone; empty when it cannot
    // say.
    std::string DescribeCard(int what) const;

    PFN_KORIN_HWINIT m_pfnHWInit = nullptr;
    PFN_KORIN_I2CWRITE2 m_pfnI2CWrite2 = nullptr;
    PFN_KORIN_DELAY m_pfnDelay = nullptr;
    PFN_KORIN_FREE m_pfnFree = nullptr;
    PFN_KORIN_I2CREAD2 m_pfnI2CRead2 = nullptr;
    PFN_KORIN_DESCRIBE m_pfnDescribe = nullptr;

    HMODULE m_hDriver = nullptr;
    BOOL m_bWdmDriver = FALSE;
    LPCSTR m_pszProfileFile = "";
    DWORD m_dwProfileError = ERROR_SUCCESS;
    // Why the platform refused it, with the remedy, where it says more than
    // the code.
    std::string m_profileRefusal;

private:
    void ReleaseDriver(BOOL bComInitialised);
    BOOL m_bDeclined = FALSE;
};

// The system's sentence for a Win32 error code, without its line end, and
// the code: "Access is denied. (error 5)".
std::string SystemErrorText(DWORD dwError);

#endif
