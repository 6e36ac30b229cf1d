/*
 * Lets the user pick a catalogue row and programs its bytes into the card through functions looked
 * up in the loaded driver library. The list position doubles as the index into g_cardTable, for
 * the display and for programming alike. Opening the dialog fills the list and shows row 0, and
 * each selection change refreshes the fields. Confirming resolves the entry points, writes and
 * verifies the card, records the profile entries only if that succeeded, then unloads the driver
 * and closes. g_hDriver and g_bWdmDriver must be settled before confirmation, because they decide
 * whether anything is written and how the driver is released.
 */
#include "dialog/dalcrest_dlg.h"

#include "app/driver_state.h"
#include "dialog/product_info.h"
#include "layer/portable/profile_location.h"

#include <cstdio>

namespace {

const char kErrorCaption[] = "Dalcrest Error Message";

// Gives a null pointer when the library lacks the name, so callers test the result before use. The
// step through void * avoids the compiler's warning about casting between unrelated function
// types.
template <typename Fn>
Fn Resolve(HMODULE hDriver, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(hDriver, name)));
}

// Ends every failure message from the first write attempt on; failures before it say that nothing
// was written.
const char kPartial[] = "\nThe card may hold only part of the new values.";

}  // namespace

// A double click on a row runs the same OnOK as the button, so it programs the card at once.
BEGIN_MESSAGE_MAP(CDalcrestDlg, CDialog)
    ON_LBN_DBLCLK(IDC_CARD_LIST, OnOK)
    ON_LBN_SELCHANGE(IDC_CARD_LIST, OnSelchangeCardList)
END_MESSAGE_MAP()

CDalcrestDlg::CDalcrestDlg(CWnd *pParent) : CDialog(IDD_DALCREST_DIALOG, pParent) {}

BOOL CDalcrestDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    m_pCardList = GetDlgItem(IDC_CARD_LIST);
    m_pCardList->SendMessage(LB_RESETCONTENT);
    // Rows are added in table order and the list must keep that order: a sorting list box would
    // make a selection point at another card's bytes. Codes repeat, so the text could not be used
    // to find the row again.
    for (const CARD_ENTRY &row : g_cardTable)
        m_pCardList->SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.code));
    m_pCardList->SendMessage(LB_SETCURSEL, 0);
    // Windows sends no LBN_SELCHANGE when a program sets the selection, so the fields for row 0
    // are filled by a direct call.
    OnSelchangeCardList();
    return TRUE;
}

// The 00 at 0xFC is fixed text, not taken from the row. A blank row gives "0x41:FF 0x42:FF 0xFC:00
// 0xFD:FF", 31 characters, which fits the buffer with its NUL.
std::string CDalcrestDlg::FormatValuesLine(const CARD_ENTRY &row) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "0x41:%02X 0x42:%02X 0xFC:00 0xFD:%02X", row.byte41, row.byte42,
                  row.byteFD);
    return buf;
}

void CDalcrestDlg::OnSelchangeCardList() {
    LRESULT nIndex = m_pCardList->SendMessage(LB_GETCURSEL);
    // The list always holds a selection once open; a list reporting none
    // leaves the display as it was.
    if (nIndex < 0 || nIndex >= (LRESULT)kCardCount) return;
    const CARD_ENTRY &row = g_cardTable[nIndex];
    GetDlgItem(IDC_EEPROM_VALUES)->SetWindowText(FormatValuesLine(row).c_str());

    CARD_FIELDS f = DecodeCardFields(row);
    // Pairs each control with its decoded value, so a new field needs one more entry here and no
    // change to the loop.
    const struct {
        int nID;
        unsigned value;
    } fields[] = {
        {IDC_PRODUCT_LINE, f.ProductLine}, {IDC_SOUND_PATH, f.SoundPath},
        {IDC_TUNER_MODULE, f.TunerModule}, {IDC_TUNER_STYLE, f.TunerStyle},
        {IDC_TUNER_BRAND, f.TunerBrand},   {IDC_TUNER_SYSTEM, f.TunerSystem},
        {IDC_SOUND_TYPE, f.SoundType},     {IDC_REMOTE, f.Remote},
    };
    for (const auto &field : fields)
        GetDlgItem(field.nID)->SetWindowText(FormatNumber("%d", field.value).c_str());
}

void CDalcrestDlg::OnCancel() { CDialog::OnCancel(); }

void CDalcrestDlg::ShowError(const std::string &text) {
    MessageBox(text.c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
}

void CDalcrestDlg::OnOK() {
    // LB_GETCURSEL returns -1 for no selection, which the cast turns into 0xFF. Real rows run from
    // 0 to 171, so none can be mistaken for it.
    m_nSel = (BYTE)m_pCardList->SendMessage(LB_GETCURSEL);
    if (m_nSel == 0xFF) {
        MessageBox("Please select a number!", "Error", MB_OK);
        return;
    }
    // With no driver loaded the dialog just closes: no card access, no profile entries and no
    // message.
    if (!g_hDriver) {
        CDialog::OnOK();
        return;
    }

    // The message boxes below keep dispatching messages, and the one without an owner leaves this
    // dialog enabled, so live controls could start a second run or close the dialog midway.
    // Nothing enables them again, as every path from here closes the dialog.
    GetDlgItem(IDC_CARD_LIST)->EnableWindow(FALSE);
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    GetDlgItem(IDCANCEL)->EnableWindow(FALSE);

    m_pfnHWInit = Resolve<PFN_KORIN_HWINIT>(g_hDriver, KORIN_NAME_HWINIT);
    m_pfnI2CWrite2 = Resolve<PFN_KORIN_I2CWRITE2>(g_hDriver, KORIN_NAME_I2CWRITE2);
    m_pfnDelay = Resolve<PFN_KORIN_DELAY>(g_hDriver, KORIN_NAME_DELAY);
    // Needed only for the WDM driver; in the other case the pointer stays null and must not be
    // called.
    if (g_bWdmDriver == 1) m_pfnFree = Resolve<PFN_KORIN_FREE>(g_hDriver, KORIN_NAME_FREE);
    // Optional: a driver without it is programmed without the read-back.
    m_pfnI2CRead2 = Resolve<PFN_KORIN_I2CREAD2>(g_hDriver, KORIN_NAME_I2CREAD2);

    // Every required entry point must be there before the card is touched.
    const char *pszMissing = !m_pfnHWInit                          ? KORIN_NAME_HWINIT
                             : !m_pfnI2CWrite2                     ? KORIN_NAME_I2CWRITE2
                             : !m_pfnDelay                         ? KORIN_NAME_DELAY
                             : (g_bWdmDriver == 1 && !m_pfnFree)   ? KORIN_NAME_FREE
                                                                   : nullptr;
    // The chain above names the first missing function in the order they are tested, even if
    // several are absent.
    if (pszMissing) {
        ShowError(std::string("The driver library has no entry point \"") + pszMissing +
                  "\".\nNothing was written to the card.");
        // FALSE because COM has not been initialised yet and m_pfnFree may be the very function
        // that is missing.
        ReleaseDriver(FALSE);
        CDialog::OnOK();
        return;
    }

    // Balanced by the CoUninitialize in ReleaseDriver, so both calls have to depend on the same
    // condition.
    if (g_bWdmDriver == 1) ::CoInitialize(nullptr);

    const CARD_ENTRY &row = g_cardTable[m_nSel];
    std::string error;
    if (WriteCardEeprom(row, &error)) {
        ::MessageBoxA(nullptr, "Done!", "Congratulations", MB_OK);
        // The card is already programmed here, so a profile failure gets its own message and does
        // not undo or repeat the writes.
        if (!WriteProductInfo(row)) {
            ShowError("The card has been programmed, but the driver's profile file could not be "
                      "written:\n" +
                      ProfileLocation(g_szProfileFile));
        }
    } else {
        // Our driver can say why; the user can act on that (a missing
        // permission, a refused bus).
        auto pfnLastError = Resolve<PFN_KORIN_LASTERROR>(g_hDriver, KORIN_NAME_LASTERROR);
        char szWhy[512] = "";
        // The driver's text is used only when the call reports a positive result. It has to be
        // fetched before ReleaseDriver, which unloads the code behind the pointer.
        if (pfnLastError && pfnLastError(szWhy, sizeof szWhy) > 0) error += std::string("\nThe driver says: ") + szWhy;
        ShowError(error);
    }

    ReleaseDriver(g_bWdmDriver == 1);
    CDialog::OnOK();
}

// The order matters: m_pfnFree lives in the library, so it runs before FreeLibrary, and while COM
// is still up. Afterwards the m_pfn pointers refer to unloaded code and must not be called.
void CDalcrestDlg::ReleaseDriver(BOOL bComInitialised) {
    if (bComInitialised) {
        m_pfnFree();
        ::CoUninitialize();
    }
    ::FreeLibrary(g_hDriver);
    g_hDriver = nullptr;
}

// Stops at the first call that fails, since later steps rely on the earlier ones. Differences
// found in the read-back do not stop it; they are counted to the end. *pError is set only on a
// FALSE return.
BOOL CDalcrestDlg::WriteCardEeprom(const CARD_ENTRY &row, std::string *pError) {
    char buf[200];
    if (!m_pfnHWInit()) {
        *pError = "The card could not be programmed: the driver could not initialise the card "
                  "(KORIN_HWInit failed).\nNothing was written to the card.";
        return FALSE;
    }
    if (!m_pfnDelay(20)) {
        *pError = "The card could not be programmed: the driver's delay after initialising the card "
                  "failed (KORIN_Delay after KORIN_HWInit).\nNothing was written to the card.";
        return FALSE;
    }

    const BYTE d = kEepromDevice;
    // The same array drives the writes and the read-back, so the check compares against exactly
    // what was sent.
    const auto image = ProgrammedBytes(row);
    for (int i = 0; i < 6; ++i) {
        if (!m_pfnI2CWrite2(d, image[i].offset, image[i].value)) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be programmed: writing 0x%02X to EEPROM offset 0x%02X "
                          "failed (KORIN_I2CWrite2).",
                          image[i].value, image[i].offset);
            *pError = std::string(buf) + kPartial;
            return FALSE;
        }
        // A failed pause ends the run like a failed write. The byte before it has already gone
        // out, hence the warning about partial contents.
        if (i < 5 && !m_pfnDelay(2)) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be programmed: the driver's delay after writing 0x%02X to "
                          "EEPROM offset 0x%02X failed (KORIN_Delay).",
                          image[i].value, image[i].offset);
            *pError = std::string(buf) + kPartial;
            return FALSE;
        }
    }

    // Without a read function, success means only that every write and delay reported success.
    if (!m_pfnI2CRead2) return TRUE;

    // Read every byte back and report the first difference, then how many.
    int nMismatches = 0;
    std::string first;
    for (const EEPROM_BYTE &b : image) {
        unsigned char found = 0;
        // A failed read ends the check at once, and its message replaces any difference noted so
        // far.
        if (!m_pfnI2CRead2(d, b.offset, &found)) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be verified: reading back EEPROM offset 0x%02X failed "
                          "(KORIN_I2CRead2).",
                          b.offset);
            *pError = std::string(buf) + kPartial;
            return FALSE;
        }
        // The increment runs for each differing byte, but the text is built only for the first. If
        // the second and fifth bytes differ, first describes the second and the count ends at 2.
        if (found != b.value && nMismatches++ == 0) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be verified: EEPROM offset 0x%02X holds 0x%02X, "
                          "0x%02X was written",
                          b.offset, found, b.value);
            first = buf;
        }
    }
    if (nMismatches == 0) return TRUE;
    // buf can be reused because the first difference was copied into first; the example above ends
    // in " (2 of 6 bytes differ)."
    std::snprintf(buf, sizeof buf, " (%d of 6 bytes differ).", nMismatches);
    *pError = first + buf + kPartial;
    return FALSE;
}

// A failed entry clears the result but does not stop the loop, so the profile may end up with some
// entries new and others old.
BOOL CDalcrestDlg::WriteProductInfo(const CARD_ENTRY &row) {
    BOOL bAllWritten = TRUE;
    for (const PRODUCT_INFO_ENTRY &entry : ProductInfoEntries(row, g_bWdmDriver == 1)) {
        if (!::WritePrivateProfileStringA(kProductInfoSection, entry.key, entry.value.c_str(),
                                          g_szProfileFile))
            bAllWritten = FALSE;
    }
    return bAllWritten;
}
