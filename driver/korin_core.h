// The driver library's core, shared by both library variants and the tool:
// a session on the chosen back-end, and the reads and writes that wait out
// the part's write cycle.
#ifndef KORIN_CORE_H
#define KORIN_CORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/backend.h"
#include "driver/backup.h"
#include "driver/image_file.h"
#include "driver/settings.h"
#include "driver/state_dir.h"

namespace korin {

// *why, on failure, is printable as it stands.
bool CoreInit(std::string *why);
// CoreInit with a back-end the caller chose instead of KORIN_BACKEND's; a
// test program linking the core drives a back-end it built this way.
bool CoreInitWith(const Backend *backend, std::string *why);
bool CoreRead(uint8_t device, uint8_t offset, uint8_t *value);
bool CoreReadAll(std::vector<uint8_t> *image);
bool CoreWrite(uint8_t device, uint8_t offset, uint8_t value);
// Takes the backup that the session's first write would take, now, for a
// caller that names it before it writes; true once one is on disk
// (LastBackupPath), at once when the session already has one.
bool CoreBackUp();
void CoreFree();
// Frees all the library holds, once it is being unloaded: a process may
// load and unload it many times.
void CoreRelease();

// Why the last call failed, in a sentence for the user; empty when none has.
void RememberFailure(const std::string &why);
// The same for a sentence printable already (CoreInit's): escaped whole
// again, the names quoted in it would show their escapes doubled.
void RememberPrintableFailure(const std::string &why);
const std::string &LastFailure();
// The backup taken before this bus's first write; empty until one is saved.
const std::string &LastBackupPath();

// Which card the session is aimed at, as its back-end named it (NameCard);
// empty until one has.
const std::string &CardName();
// What makes the card use the bytes written (NameReload); empty when
// nothing more than the writes is needed.
const std::string &ReloadAdvice();
// The card's identity (IdentifyCard), printable; empty until one is known.
const std::string &CardIdentity();

}  // namespace korin

#endif
