// The driver library's core, shared by both library variants and the tool.
#ifndef KORIN_CORE_H
#define KORIN_CORE_H

#include <cstdint>
#include <string>
#include <vector>

#include "driver/backend.h"

namespace korin {

std::string Setting(const char *name);
std::string EmulatedImagePath();
// Replaces a file through a temporary one in the same directory, so a reader
// sees the old content or the new. A durable save also waits until the new
// file is on disk: a backup must outlive a power cut.
bool SaveFileAtomically(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why,
                        bool durable = false);

bool CoreInit(std::string *why);
// CoreInit with a back-end the caller chose instead of KORIN_BACKEND's; a
// test program linking the core drives a back-end it built this way.
bool CoreInitWith(const Backend *backend, std::string *why);
bool CoreRead(uint8_t device, uint8_t offset, uint8_t *value);
bool CoreReadAll(std::vector<uint8_t> *image);
bool CoreWrite(uint8_t device, uint8_t offset, uint8_t value);
// Why the last call failed, in a sentence for the user; empty when none has.
void RememberFailure(const std::string &why);
const std::string &LastFailure();
// The backup taken before this bus's first write; empty until one is saved.
const std::string &LastBackupPath();

void SleepMilliseconds(int count);
void CoreFree();

}  // namespace korin

#endif
