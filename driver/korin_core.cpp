#include "driver/korin_core.h"

#include "driver/ack_polling.h"
#include "driver/backend.h"
#include "driver/backup.h"
#include "driver/eeprom_part.h"

#include <cstdio>

namespace korin {

namespace {

const Backend *g_backend = nullptr;
bool g_backedUp = false;
// Made at first use and freed by CoreRelease, not by a static destructor:
// an unload may still run calls that fail after other statics are gone.
std::string *g_lastFailure = nullptr;
std::string *g_cardName = nullptr;
std::string *g_reloadAdvice = nullptr;
std::string *g_cardIdentity = nullptr;

std::string HexByte(uint8_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
}

const int kLimitMs = (int)kWriteCycleLimit.count();

}  // namespace

void RememberFailure(const std::string &why) {
    if (!g_lastFailure) g_lastFailure = new std::string;
    // It reaches the user as it is, in a message box or on a terminal.
    *g_lastFailure = Printable(why);
}

void RememberPrintableFailure(const std::string &why) {
    if (!g_lastFailure) g_lastFailure = new std::string;
    *g_lastFailure = PrintableAlready(why);
}

// The reference may point into g_lastFailure: copy the text if it is needed past the next failure
// or CoreRelease.
const std::string &LastFailure() {
    static const std::string none;
    return g_lastFailure ? *g_lastFailure : none;
}

void NameCard(const std::string &card) {
    if (!g_cardName) g_cardName = new std::string;
    *g_cardName = card;
}

const std::string &CardName() {
    static const std::string none;
    return g_cardName ? *g_cardName : none;
}

void NameReload(const std::string &advice) {
    if (!g_reloadAdvice) g_reloadAdvice = new std::string;
    *g_reloadAdvice = advice;
}

const std::string &ReloadAdvice() {
    static const std::string none;
    return g_reloadAdvice ? *g_reloadAdvice : none;
}

void IdentifyCard(const std::string &identity) {
    if (!g_cardIdentity) g_cardIdentity = new std::string;
    // Printable from the start: the tool makes the tag from the line the
    // library hands out, and the tags must agree.
    *g_cardIdentity = Printable(identity);
}

const std::string &CardIdentity() {
    static const std::string none;
    return g_cardIdentity ? *g_cardIdentity : none;
}

const Backend *FindBackend(const std::string &name) {
    for (const Backend *const *b = AllBackends(); *b; ++b)
        if (name == (*b)->name) return *b;
    return nullptr;
}

bool CoreInit(std::string *why) {
    // Before any setting is read or any file touched: whoever started such
    // a run chose the environment and every file it names.
    if (SecureExecution()) {
        *why = SecureExecutionRefused();
        return false;
    }
    if (g_backend) return true;
    // A new session: nothing said about an earlier one's card holds for it.
    NameCard("");
    NameReload("");
    IdentifyCard("");
    ForgetLastBackup();
    std::string name;
    if (!ReadSetting("KORIN_BACKEND", &name, why)) return false;
    if (name.empty()) {
        const Backend *backend = DefaultBackend();
        if (CoreInitWith(backend, why)) return true;
        // Someone trying the program on a machine without a card learns
        // how to, and nothing has been made on the way.
        if (backend != &kEmulatedBackend)
            *why += "; to try the program without a card, choose the emulated card "
                    "(--emulated, or KORIN_BACKEND=emulated)";
        return false;
    }
    const Backend *backend = FindBackend(name);
    if (!backend) {
        std::string valid;
        for (const Backend *const *b = AllBackends(); *b; ++b) valid += std::string(valid.empty() ? "" : ", ") + (*b)->name;
        *why = "unknown back-end " + Quoted(name) + " in KORIN_BACKEND (valid: " + valid + ")";
        return false;
    }
    return CoreInitWith(backend, why);
}

bool CoreInitWith(const Backend *backend, std::string *why) {
    if (g_backend == backend) return true;
    if (g_backend) {
        *why = std::string("the back-end ") + g_backend->name + " is already in use";
        return false;
    }
    NameCard("");
    NameReload("");
    IdentifyCard("");
    if (!backend->open(why)) return false;
    g_backend = backend;
    g_backedUp = false;
    ForgetLastBackup();
    Trace("# back-end %s", backend->name);
    return true;
}

bool CoreRead(uint8_t device, uint8_t offset, uint8_t *value) {
    if (!g_backend || !value) return false;
    // The device byte has the read/write bit lowest, and the shift leaves the 7-bit bus address:
    // 0xA0 becomes 0x50.
    BusResult r = WithAckPolling(g_backend->poll_interval_us,
                                 [&] { return g_backend->read_byte(device >> 1, offset, value); });
    if (r == BusResult::Nak) Trace("# read at 0x%02X: no answer within %d ms", offset, kLimitMs);
    if (r != BusResult::Ack) RememberFailure("reading EEPROM offset " + HexByte(offset) + " failed");
    return r == BusResult::Ack;
}

bool CoreReadAll(std::vector<uint8_t> *image) {
    // Filled before reading, so after a failure the offsets not reached hold 0xFF; only a true
    // result means a whole image.
    image->assign(kEepromSize, 0xFF);
    for (std::size_t offset = 0; offset < kEepromSize; ++offset)
        if (!CoreRead(kEepromDevice, (uint8_t)offset, &(*image)[offset])) return false;
    return true;
}

bool CoreWrite(uint8_t device, uint8_t offset, uint8_t value) {
    if (!g_backend) {
        Trace("# write before KORIN_HWInit");
        RememberFailure("the card was written before it was initialised");
        return false;
    }
    // A failed backup stops the write, so no byte changes on a card that has not been saved.
    if (!CoreBackUp()) return false;
    const uint8_t address = device >> 1;
    const unsigned interval = g_backend->poll_interval_us;
    BusResult r = WithAckPolling(interval, [&] { return g_backend->write_byte(address, offset, value); });
    if (r != BusResult::Ack) {
        if (r == BusResult::Nak)
            Trace("# write at 0x%02X: the part did not acknowledge within %d ms", offset, kLimitMs);
        RememberFailure(r == BusResult::Nak ? "the EEPROM did not acknowledge the write at offset " + HexByte(offset)
                                            : "the bus failed while writing offset " + HexByte(offset));
        return false;
    }
    // The write has been taken; the part now runs its write cycle and
    // answers again once the byte is stored.
    uint8_t probe = 0;
    // An acknowledged read ends the wait; the byte in probe is not compared with value.
    r = WithAckPolling(interval, [&] { return g_backend->read_byte(address, offset, &probe); });
    if (r != BusResult::Ack) {
        Trace("# write at 0x%02X: the write cycle did not end within %d ms", offset, kLimitMs);
        RememberFailure("the EEPROM did not finish writing offset " + HexByte(offset));
        return false;
    }
    return true;
}

bool CoreBackUp() {
    if (!g_backend) {
        RememberFailure("the card was backed up before it was initialised");
        return false;
    }
    if (!g_backedUp) {
        if (!BackUpCard()) return false;
        // Set only on success, so a failed backup is tried again at the next write.
        g_backedUp = true;
    }
    return true;
}

void CoreFree() {
    if (g_backend) {
        g_backend->close();
        // The session is over: what the back-end made for it goes too.
        if (g_backend->release) g_backend->release();
    }
    g_backend = nullptr;
}

void CoreRelease() {
    CoreFree();
    for (const Backend *const *b = AllBackends(); *b; ++b)
        if ((*b)->release) (*b)->release();
    delete g_lastFailure;
    g_lastFailure = nullptr;
    delete g_cardName;
    g_cardName = nullptr;
    delete g_reloadAdvice;
    g_reloadAdvice = nullptr;
    delete g_cardIdentity;
    g_cardIdentity = nullptr;
    ForgetLastBackup();
}

}  // namespace korin
