// What a card's lock file holds: who holds the card, so that whoever comes
// second can be told which program to wait for or end. One line, the same
// on every system: the holder's process id, a space, its program's name.
#ifndef KORIN_LOCK_RECORD_H
#define KORIN_LOCK_RECORD_H

#include <cstddef>
#include <string>

namespace korin::files {

// A lock file larger than this is no lock file.
constexpr std::size_t kLockRecordLimit = 512;

// "1234 korin-eeprom\n".
std::string LockRecord(unsigned long pid, const std::string &program);

// Whether text is what a lock file may hold: a record, or nothing at all
// (a lock file whose holder has not written its record yet, or was ended
// before it could). *holder gets "korin-eeprom, process 1234" for a record
// and is emptied otherwise. Anything else at the lock path is someone's
// file, never to be taken or removed.
bool ReadLockRecord(const std::string &text, std::string *holder);

}  // namespace korin::files

#endif
