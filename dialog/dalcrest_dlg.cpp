#include "dialog/dalcrest_dlg.h"

#include "app/driver_state.h"
#include "programming/product_info.h"

#include <cstdio>

namespace {

const char kErrorCaption[] = "Dalcrest Error Message";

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

void CDalcrestDlg::ReportDone(const std::string &text) {
    ::MessageBoxA(nullptr, text.c_str(), "Congratulations", MB_OK);
}

void CDalcrestDlg::ReportFailure(const std::string &text) {
    MessageBox(text.c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
}

void CDalcrestDlg::OnOK() {
    m_nSel = (BYTE)m_pCardList->SendMessage(LB_GETCURSEL);
    if (m_nSel == 0xFF) {
        MessageBox("Please select a number!", "Error", MB_OK);
        return;
    }
    if (!g_hDriver) {
        CDialog::OnOK();
        return;
    }

    GetDlgItem(IDC_CARD_LIST)->EnableWindow(FALSE);
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    GetDlgItem(IDCANCEL)->EnableWindow(FALSE);

    // The run unloads the library, whatever its outcome.
    ProgramCard(g_hDriver, g_bWdmDriver, g_szProfileFile, g_cardTable[m_nSel]);
    g_hDriver = nullptr;
    CDialog::OnOK();
}
