// The library's settings: environment variables, read each time they are
// needed, so that a process may change them between calls.
//
// A run with more privilege than its caller (set-user-ID, set-group-ID or
// file capabilities) reads no setting at all: the tool refuses to start and
// KORIN_HWInit fails before anything is read (posixfs::SecureExecution).
//
// A value holding a control character is refused: it could only be an
// attempt to forge lines in the trace or in a message.
#ifndef KORIN_SETTINGS_H
#define KORIN_SETTINGS_H

#include <optional>
#include <string>

namespace korin {

// The variable as the process has it (on Windows its own environment, not
// a C runtime's copy, which the library never reads), unchecked; none when
// it is unset. For a caller that sets a setting for a while and puts it
// back as it was.
std::optional<std::string> SettingAsSet(const char *name);

// The variable's value in *value; empty when it is unset or set to nothing. False, with *why naming the
// variable, when its value holds a control character.
bool ReadSetting(const char *name, std::string *value, std::string *why);

// The same for a reader that has no way to fail: a refused value reads as
// empty, and the refusal is said once on standard error.
std::string Setting(const char *name);

// Whether the process runs in secure-execution mode. Never on Windows,
// which has no such mode.
bool SecureExecution();
// posixfs::RefuseSecureExecution where there is such a mode; elsewhere
// false, having done nothing.
bool RefuseSecureExecution(const char *program);
// posixfs::kSecureExecutionRefused; empty on Windows.
const char *SecureExecutionRefused();
// posixfs::OpenStandardDescriptors; true on Windows, where every file is
// opened as a handle and no C runtime descriptor is ever given out.
bool OpenStandardDescriptors();

// Text as it may go into a message, a listing or a trace line: control
// characters (C0, DEL and C1, which a terminal may take for commands) and
// bytes that are not UTF-8 become \xNN, so that no value can end a line,
// move the cursor or change colours. A backslash, rare in a POSIX name,
// becomes \\ so that no text reads as another; on Windows it separates a
// path's parts and stays, and only C0 and DEL are escaped (the ANSI code
// pages have no C1 controls).
std::string Printable(const std::string &text);

// A message made of printable parts, as it goes out: escaped again whole it
// would show every backslash in it doubled, so only what Printable escapes
// besides the backslash is escaped, in case a part was left raw.
std::string PrintableAlready(const std::string &text);

// A value shown between double quotes, printable, with a '"' in it escaped
// too (\"), so that the quotes around it are the only ones.
std::string Quoted(const std::string &text);

}  // namespace korin

#endif
