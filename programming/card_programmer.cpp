#include "programming/card_programmer.h"

#include "layer/portable/profile_location.h"
#include "programming/product_info.h"

#include <cstdio>

namespace {

template <typename Fn>
Fn Resolve(HMODULE hDriver, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(::GetProcAddress(hDriver, name)));
}

const char kPartial[] = "\nThe card may hold only part of the new values.";
const char kNothingWritten[] = "\nNothing was written to the card.";

}  // namespace

std::string SystemErrorText(DWORD dwError) {
    char szText[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwError, 0,
                               szText, sizeof szText, nullptr);
    std::string text(szText, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    char szCode[32];
    std::snprintf(szCode, sizeof szCode, "error %lu", (unsigned long)dwError);
    return text.empty() ? std::string(szCode) : text + " (" + szCode + ")";
}

std::string CCardProgrammer::DescribeCard(int what) const {
    if (!m_pfnDescribe) return std::string();
    char szText[1024] = "";
    int n = m_pfnDescribe(what, szText, sizeof szText);
    return n > 0 ? std::string(szText) : std::string();
}

std::string CCardProgrammer::CardText(const std::string &said) const {
    // A maker's driver cannot say: its boxes stay as they always were.
    if (!m_pfnDescribe) return std::string();
    const std::string card = DescribeCard(KORIN_DESCRIBE_CARD);
    const std::string backup = DescribeCard(KORIN_DESCRIBE_BACKUP);
    // A message that says already that nothing was written is not told so
    // twice.
    const bool toldNothingWritten = said.find("othing was written") != std::string::npos;
    return "\n\nCard: " + (card.empty() ? std::string("not identified") : card) + "\n" +
           (!backup.empty()         ? "Backup of the card as it was: " + backup
            : toldNothingWritten ? std::string("No backup was taken.")
                                 : std::string("No backup was taken: nothing was written to the card."));
}

CCardProgrammer::Outcome CCardProgrammer::ProgramCard(HMODULE hDriver, BOOL bWdmDriver, LPCSTR pszProfileFile,
                                                      const CARD_ENTRY &row) {
    m_hDriver = hDriver;
    m_bWdmDriver = bWdmDriver;
    m_pszProfileFile = pszProfileFile;
    m_bDeclined = FALSE;

    m_pfnHWInit = Resolve<PFN_KORIN_HWINIT>(m_hDriver, KORIN_NAME_HWINIT);
    m_pfnI2CWrite2 = Resolve<PFN_KORIN_I2CWRITE2>(m_hDriver, KORIN_NAME_I2CWRITE2);
    m_pfnDelay = Resolve<PFN_KORIN_DELAY>(m_hDriver, KORIN_NAME_DELAY);
    if (m_bWdmDriver == 1) m_pfnFree = Resolve<PFN_KORIN_FREE>(m_hDriver, KORIN_NAME_FREE);
    // Optional: a driver without them is programmed without the read-back,
    // and its boxes do not name the card.
    m_pfnI2CRead2 = Resolve<PFN_KORIN_I2CREAD2>(m_hDriver, KORIN_NAME_I2CREAD2);
    m_pfnDescribe = Resolve<PFN_KORIN_DESCRIBE>(m_hDriver, KORIN_NAME_DESCRIBE);

    // Every required entry point must be there before the card is touched.
    const char *pszMissing = !m_pfnHWInit                          ? KORIN_NAME_HWINIT
                             : !m_pfnI2CWrite2                     ? KORIN_NAME_I2CWRITE2
                             : !m_pfnDelay                         ? KORIN_NAME_DELAY
                             : (m_bWdmDriver == 1 && !m_pfnFree)   ? KORIN_NAME_FREE
                                                                   : nullptr;
    if (pszMissing) {
        const std::string text =
            std::string("The driver library has no entry point \"") + pszMissing + "\".\nNothing was written to the card.";
        ReportFailure(text + CardText(text));
        ReleaseDriver(FALSE);
        return Outcome::Failed;
    }

    if (m_bWdmDriver == 1) ::CoInitialize(nullptr);

    Outcome outcome = Outcome::Programmed;
    std::string error;
    if (WriteCardEeprom(row, &error)) {
        // A real card's capture driver may hold on to the old bytes; the
        // library knows which driver and how it lets go of them.
        const std::string reload = m_pfnDescribe ? DescribeCard(KORIN_DESCRIBE_RELOAD) : std::string();
        ReportDone("Done!" + CardText() + (reload.empty() ? std::string() : "\n" + reload));
        if (!WriteProductInfo(row)) {
            ReportFailure("The card has been programmed, but the driver's profile file could not be written:\n" +
                          ProfileLocation(m_pszProfileFile) + "\n" + SystemErrorText(m_dwProfileError) +
                          (m_profileRefusal.empty() ? std::string() : "\n" + m_profileRefusal) + CardText());
            outcome = Outcome::ProfileNotWritten;
        }
    } else if (m_bDeclined) {
        outcome = Outcome::Declined;
    } else {
        // Our driver can say why; the user can act on that (a missing
        // permission, a refused bus).
        auto pfnLastError = Resolve<PFN_KORIN_LASTERROR>(m_hDriver, KORIN_NAME_LASTERROR);
        char szWhy[512] = "";
        if (pfnLastError && pfnLastError(szWhy, sizeof szWhy) > 0) error += std::string("\nThe driver says: ") + szWhy;
        ReportFailure(error + CardText(error));
        outcome = Outcome::Failed;
    }

    ReleaseDriver(m_bWdmDriver == 1);
    return outcome;
}

void CCardProgrammer::ReleaseDriver(BOOL bComInitialised) {
    if (bComInitialised) {
        m_pfnFree();
        ::CoUninitialize();
    }
    ::FreeLibrary(m_hDriver);
    m_hDriver = nullptr;
    // What was resolved from it is gone with it.
    m_pfnDescribe = nullptr;
}

BOOL CCardProgrammer::WriteCardEeprom(const CARD_ENTRY &row, std::string *pError) {
    char buf[200];
    if (!m_pfnHWInit()) {
        *pError = "The card could not be programmed: the driver could not initialise the card "
                  "(KORIN_HWInit failed)." + std::string(kNothingWritten);
        return FALSE;
    }
    if (!m_pfnDelay(20)) {
        *pError = "The card could not be programmed: the driver's delay after initialising the card "
                  "failed (KORIN_Delay after KORIN_HWInit)." + std::string(kNothingWritten);
        return FALSE;
    }
    if (!ConfirmWrite(row)) {
        m_bDeclined = TRUE;
        return FALSE;
    }

    const BYTE d = kEepromDevice;
    const auto image = ProgrammedBytes(row);
    const int nTotal = (int)image.size();
    for (int i = 0; i < nTotal; ++i) {
        if (!m_pfnI2CWrite2(d, image[i].offset, image[i].value)) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be programmed: writing 0x%02X to EEPROM offset 0x%02X "
                          "failed (KORIN_I2CWrite2).",
                          image[i].value, image[i].offset);
            // Our driver backs the card up before its first byte: with no
            // backup the first write never reached the card.
            const bool bNothing = i == 0 && m_pfnDescribe && DescribeCard(KORIN_DESCRIBE_BACKUP).empty();
            *pError = std::string(buf) + (bNothing ? kNothingWritten : kPartial);
            return FALSE;
        }
        ReportProgress(i + 1, nTotal);
        if (i < nTotal - 1 && !m_pfnDelay(2)) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be programmed: the driver's delay after writing 0x%02X to "
                          "EEPROM offset 0x%02X failed (KORIN_Delay).",
                          image[i].value, image[i].offset);
            *pError = std::string(buf) + kPartial;
            return FALSE;
        }
    }

    if (!m_pfnI2CRead2) return TRUE;

    // Read every byte back and report the first difference, then how many.
    int nMismatches = 0;
    std::string first;
    for (const EEPROM_BYTE &b : image) {
        unsigned char found = 0;
        if (!m_pfnI2CRead2(d, b.offset, &found)) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be verified: reading back EEPROM offset 0x%02X failed "
                          "(KORIN_I2CRead2).",
                          b.offset);
            *pError = std::string(buf) + kPartial;
            return FALSE;
        }
        if (found != b.value && nMismatches++ == 0) {
            std::snprintf(buf, sizeof buf,
                          "The card could not be verified: EEPROM offset 0x%02X holds 0x%02X, "
                          "0x%02X was written",
                          b.offset, found, b.value);
            first = buf;
        }
    }
    if (nMismatches == 0) return TRUE;
    std::snprintf(buf, sizeof buf, " (%d of 6 bytes differ).", nMismatches);
    *pError = first + buf + kPartial;
    return FALSE;
}

BOOL CCardProgrammer::WriteProductInfo(const CARD_ENTRY &row) {
    BOOL bAllWritten = TRUE;
    m_dwProfileError = ERROR_SUCCESS;
    m_profileRefusal.clear();
    for (const PRODUCT_INFO_ENTRY &entry : ProductInfoEntries(row, m_bWdmDriver == 1)) {
        if (!::WritePrivateProfileStringA(kProductInfoSection, entry.key, entry.value.c_str(), m_pszProfileFile)) {
            if (bAllWritten) {
                m_dwProfileError = ::GetLastError();
                m_profileRefusal = ProfileRefusal();
            }
            bAllWritten = FALSE;
        }
    }
    return bAllWritten;
}
