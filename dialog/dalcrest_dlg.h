// The programming dialog: lists the identification codes, shows what the
// selected one stands for, and on confirmation programs the card and
// records the values in the driver's profile.
#ifndef DALCREST_DLG_H
#define DALCREST_DLG_H

#include "catalogue/card_catalogue.h"
#include "layer/portable/mfc.h"
#include "programming/card_programmer.h"
#include "res/resource.h"

#include <string>

// The programming run itself (the entry points m_pfnHWInit, m_pfnI2CWrite2,
// m_pfnDelay, m_pfnFree, WriteCardEeprom, WriteProductInfo) is the one the
// command line makes too; the dialog shows its outcome in message boxes.
class CDalcrestDlg : public CDialog, protected CCardProgrammer {
public:
    explicit CDalcrestDlg(CWnd *pParent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void OnSelchangeCardList();

    // "0x41:%02X 0x42:%02X 0xFC:00 0xFD:%02X": always 31 characters.
    static std::string FormatValuesLine(const CARD_ENTRY &row);

protected:
    void ReportDone(const std::string &text) override;
    void ReportFailure(const std::string &text) override;

    CWnd *m_pCardList = nullptr;
    BYTE m_nSel = 0xFF;

private:
    DECLARE_MESSAGE_MAP()
};

#endif
