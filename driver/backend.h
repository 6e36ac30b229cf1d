// How the driver library reaches an EEPROM: a small table of bus operations,
// one table per back-end, chosen by name at KORIN_HWInit. Everything that is
// the same for every bus (write-cycle waiting, the backup before the first
// write, the trace) lives in the library core, not in a back-end.
#ifndef KORIN_BACKEND_H
#define KORIN_BACKEND_H

#include <cstdint>
#include <string>

namespace korin {

// The outcome of one bus transaction, as a part answers it.
enum class BusResult {
    Ack,    // the part took the transfer
    Nak,    // nobody answered: a part in its write cycle, or no part at all
    Error,  // the bus itself failed; retrying will not help
};

struct Backend {
    const char *name;
    // Prepares the bus. On failure returns false and says why in *why (one
    // sentence a user can act on, printable as it stands: each value in it
    // escaped once where it went in). No bus traffic may happen before a
    // back-end has satisfied itself that writing is safe.
    bool (*open)(std::string *why);
    // One attempt each; the core retries Nak while a write cycle runs.
    // device is the 7-bit address.
    BusResult (*write_byte)(uint8_t device, uint8_t offset, uint8_t value);
    BusResult (*read_byte)(uint8_t device, uint8_t offset, uint8_t *value);
    void (*close)();
    // Pause between acknowledge polls. A real bus is polled about every
    // millisecond, as the kernel's EEPROM driver does; the emulated part can
    // be polled much more finely without cost.
    unsigned poll_interval_us;
    // Frees what the back-end made, when the library is unloaded; may be
    // null.
    void (*release)();
};

// The emulated card: an EEPROM image file behaving as the part does.
extern const Backend kEmulatedBackend;

// A real card's EEPROM reached through Linux i2c-dev (/dev/i2c-N).
extern const Backend kI2cDevBackend;

// Every back-end, for lookup by name and for listing when none matches.
const Backend *const *AllBackends();
const Backend *FindBackend(const std::string &name);
// The back-end used when KORIN_BACKEND is unset or empty: the real card on
// Linux, the emulated one where there is no real back-end.
const Backend *DefaultBackend();

// Core services the back-ends may use.
void Trace(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Trace for a line whose every part is printable already (PrintableAlready).
void TracePrintable(const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Says which card the session is aimed at, in words for the user, as soon
// as the back-end knows: before opening it may still fail, so that a failure
// can say which card would have been written. Printable as it stands, as
// NameReload's advice.
void NameCard(const std::string &card);
// Says what makes the card use bytes written to it, when more than the
// writes is needed (a driver to reload); empty when nothing is.
void NameReload(const std::string &advice);
// Says which card it is in a way that outlives a reboot, for the backups'
// labels (backup_card.h), as soon as the back-end knows.
void IdentifyCard(const std::string &identity);

}  // namespace korin

#endif
