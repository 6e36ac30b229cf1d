// The backup taken before a session's first write, so that a user can
// always put the card back as it was.
#ifndef KORIN_BACKUP_H
#define KORIN_BACKUP_H

#include <string>

namespace korin {

// Reads the whole part and saves it as a new file in the state directory.
// True only once the backup is complete and on disk; otherwise the trace
// and the last failure say why, and nothing may be written.
bool BackUpCard();

// The backup taken before this session's first write; empty until one is
// saved.
const std::string &LastBackupPath();
// A new session starts without one.
void ForgetLastBackup();

}  // namespace korin

#endif
