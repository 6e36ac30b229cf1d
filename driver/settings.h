// The library's settings: environment variables, read each time they are
// needed, so that a process may change them between calls.
//
// A program that runs with more privilege than its caller (set-user-ID or
// set-group-ID, or with file capabilities: the kernel's secure-execution
// mode) takes its environment from someone it must not obey, as the dynamic
// loader does not obey LD_LIBRARY_PATH there. In such a run every KORIN_
// setting is ignored and the default taken, and the first read of each
// setting that is set says so on standard error.
//
// A value holding a control character is refused: it could only be an
// attempt to forge lines in the trace or in a message.
#ifndef KORIN_SETTINGS_H
#define KORIN_SETTINGS_H

#include <string>

namespace korin {

// The variable's value in *value; empty when it is unset, set to nothing,
// or ignored in a secure-execution run. False, with *why naming the
// variable, when its value holds a control character.
bool ReadSetting(const char *name, std::string *value, std::string *why);

// The same for a reader that has no way to fail: a refused value reads as
// empty, and the refusal is said once on standard error.
std::string Setting(const char *name);

// Whether the process runs in secure-execution mode. Never on Windows,
// which has no such mode.
bool SecureExecution();

// Text as it may go into a message, a listing or a trace line: control
// characters (C0, DEL and C1, which a terminal may take for commands) and
// bytes that are not UTF-8 become \xNN, so that no value can end a line,
// move the cursor or change colours. A backslash, rare in a POSIX name,
// becomes \\ so that no text reads as another; on Windows it separates a
// path's parts and stays, and only C0 and DEL are escaped (the ANSI code
// pages have no C1 controls).
std::string Printable(const std::string &text);

}  // namespace korin

#endif
