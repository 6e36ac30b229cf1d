// The C ABI of the card maker's tuner driver library, as the program and our
// stand-in library both see it. One header for both sides keeps the argument
// widths from drifting apart.
//
// Calling convention: __cdecl on 32-bit Windows. The program resolves the entry
// points by their plain names with GetProcAddress; __cdecl exports carry no
// @N decoration, so the names in the DLL are exactly the names looked up.
//
// Results: nonzero means the call succeeded, 0 means it failed.
#ifndef KORIN_DRIVER_H
#define KORIN_DRIVER_H

#ifdef _WIN32
#define KORIN_CALL __cdecl
#ifdef KORIN_BUILDING_DRIVER
#define KORIN_EXPORT __declspec(dllexport)
#else
#define KORIN_EXPORT
#endif
#else
#define KORIN_CALL
#define KORIN_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Brings up the card's I2C bus. Must be called before any transfer.
typedef int(KORIN_CALL *PFN_KORIN_HWINIT)(void);

// Writes one byte. device is the 8-bit bus address (0xA0 for the card's
// EEPROM), offset the byte address inside the part. Only the low 8 bits of
// value are significant; the slot is an int because callers pass promoted
// bytes. Returns once the part has finished its write cycle.
typedef int(KORIN_CALL *PFN_KORIN_I2CWRITE2)(unsigned char device, unsigned char offset,
                                             unsigned int value);

// Reads one byte into *value. Our library exports it for read-back after
// programming; a maker's library may not, and callers must cope.
typedef int(KORIN_CALL *PFN_KORIN_I2CREAD2)(unsigned char device, unsigned char offset,
                                            unsigned char *value);

// Waits count units of one millisecond. Fails only for a negative count.
typedef int(KORIN_CALL *PFN_KORIN_DELAY)(int count);

// Copies into buffer (size bytes, NUL-terminated) one sentence on why the
// last failed call failed, and returns its length; empty when none failed.
// Our library exports it so the program can tell the user why; a maker's
// library may not.
typedef int(KORIN_CALL *PFN_KORIN_LASTERROR)(char *buffer, int size);

// Copies into buffer (size bytes, NUL-terminated) what the library knows
// about the card of this session, and returns its length; 0 when it knows
// nothing of the kind asked for. what is KORIN_DESCRIBE_CARD: which card the
// session is (or was about to be) aimed at, as "the emulated card, image
// PATH" or an I2C adapter, its device node and its PCI device;
// KORIN_DESCRIBE_BACKUP: the file that holds the card as it was before this
// session's first write; KORIN_DESCRIBE_RELOAD: what makes the card use
// bytes written to it, when the writes alone do not (a real card's capture
// driver, which reads the EEPROM only when it binds), in one sentence with
// the commands; KORIN_DESCRIBE_CARD_ID: the card's identity, which outlives
// a reboot and which the backups of it are labelled with, as "emulated
// image PATH" or "pci 0000:01:06.0 bt878 #0 [sw]" (one printable line,
// handed out as it is; it may be longer than a path, so ask for its length
// first with a null buffer); or KORIN_DESCRIBE_BACKUP_DIR: the directory
// where the library keeps its backups, handed out as it is, not escaped,
// for the caller to open (empty: it keeps none, or it refuses the
// directory, and then KORIN_LastError says why).
// Our library exports it so that the program can say which card it wrote;
// a maker's library may not.
typedef int(KORIN_CALL *PFN_KORIN_DESCRIBE)(int what, char *buffer, int size);
#define KORIN_DESCRIBE_CARD 0
#define KORIN_DESCRIBE_BACKUP 1
#define KORIN_DESCRIBE_RELOAD 2
#define KORIN_DESCRIBE_CARD_ID 3
#define KORIN_DESCRIBE_BACKUP_DIR 4

// Saves the card, as it is before the session's first write, in a new
// backup (KORIN_DESCRIBE_BACKUP then names it), so that a caller can name
// the way back before it writes; the first write would take the same one.
// After KORIN_HWInit. Our library exports it; a maker's keeps no backups.
typedef int(KORIN_CALL *PFN_KORIN_BACKUP)(void);

// Copies into buffer (size bytes, NUL-terminated) what this machine offers
// for reaching a real card, as korin-eeprom detect shows it: the TV capture
// devices, every I2C adapter with the i2c-dev back-end's verdict, on each
// card's bus a run's own set-up and a one-byte read (nothing is written),
// and last what to do next. Returns its length as KORIN_Describe does (the
// length copied; with a null buffer, the length needed). form is
// KORIN_DIAGNOSE_WORDS (lines for a person) or KORIN_DIAGNOSE_JSON (one
// document on one line); either ends in a newline and is printable as it
// stands. *ready, unless ready is null, becomes 1 when the card a run would
// use (KORIN_I2C_BUS chooses it, as for KORIN_HWInit) is ready to program,
// else 0. Each call makes the report anew, the reads included: a caller
// passes a buffer it expects to be large enough, and calls again with a
// larger one when the report filled it. 0: it failed, and KORIN_LastError
// says why. No KORIN_HWInit is needed. Our library exports it on Linux; a
// maker's library does not.
typedef int(KORIN_CALL *PFN_KORIN_DIAGNOSE)(int form, char *buffer, int size, int *ready);
#define KORIN_DIAGNOSE_WORDS 0
#define KORIN_DIAGNOSE_JSON 1

// Releases the bus. Exported by the WDM variant only.
typedef int(KORIN_CALL *PFN_KORIN_FREE)(void);

#define KORIN_NAME_HWINIT "KORIN_HWInit"
#define KORIN_NAME_I2CWRITE2 "KORIN_I2CWrite2"
#define KORIN_NAME_I2CREAD2 "KORIN_I2CRead2"
#define KORIN_NAME_DELAY "KORIN_Delay"
#define KORIN_NAME_FREE "KORIN_Free"
#define KORIN_NAME_LASTERROR "KORIN_LastError"
#define KORIN_NAME_DESCRIBE "KORIN_Describe"
#define KORIN_NAME_BACKUP "KORIN_BackUp"
#define KORIN_NAME_DIAGNOSE "KORIN_Diagnose"

#ifdef __cplusplus
}
#endif

#endif
