// The programming dialog: lists the identification codes, shows what the
// selected one stands for, and on confirmation programs the card and
// records the values in the driver's profile.
#ifndef DALCREST_DLG_H
#define DALCREST_DLG_H

#include "catalogue/card_catalogue.h"
#include "driver/korin_driver.h"
#include "layer/portable/mfc.h"
#include "res/resource.h"

#include <string>

class CDalcrestDlg : public CDialog {
public:
    explicit CDalcrestDlg(CWnd *pParent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSelchangeCardList();

    // "0x41:%02X 0x42:%02X 0xFC:00 0xFD:%02X": always 31 characters.
    static std::string FormatValuesLine(const CARD_ENTRY &row);

protected:
    // Talks to the card: initialise, six paced writes, then the read-back
    // where the driver offers one. FALSE when any step failed; *pError then
    // holds the message for the user.
    BOOL WriteCardEeprom(const CARD_ENTRY &row, std::string *pError);
    // The twelve profile entries. FALSE when a write failed; the rest are
    // still attempted.
    BOOL WriteProductInfo(const CARD_ENTRY &row);

    CWnd *m_pCardList = nullptr;
    BYTE m_nSel = 0xFF;

    PFN_KORIN_HWINIT m_pfnHWInit = nullptr;
    PFN_KORIN_I2CWRITE2 m_pfnI2CWrite2 = nullptr;
    PFN_KORIN_DELAY m_pfnDelay = nullptr;
    PFN_KORIN_FREE m_pfnFree = nullptr;
    PFN_KORIN_I2CREAD2 m_pfnI2CRead2 = nullptr;

private:
    void ShowError(const std::string &text);
    void ReleaseDriver(BOOL bComInitialised);

    DECLARE_MESSAGE_MAP()
};

#endif
