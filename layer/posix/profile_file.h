// Private profile files on Linux: WritePrivateProfileStringA and
// GetPrivateProfileStringA (declared in layer/portable/winapi.h) are
// implemented over POSIX files here. See PROFILE.md beside this file for
// where files live and what a write guarantees.
#ifndef DALCREST_PROFILE_FILE_H
#define DALCREST_PROFILE_FILE_H

#include <string>

// The file a profile name stands for. A bare name (no '/') lives in the
// program's configuration directory, $XDG_CONFIG_HOME/dalcrest, or
// $HOME/.config/dalcrest when XDG_CONFIG_HOME is unset or not absolute (the
// XDG rules, as posixfs applies them); a name with a directory is used as
// given, relative to the current directory if it is relative. Empty for a
// null or empty name, and for a bare name when neither variable holds an
// absolute path. Symbolic links are not
// resolved here, so the result is the name to show to a user.
std::string ProfilePathFor(const char *name);

#endif
