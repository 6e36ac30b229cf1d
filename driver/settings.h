// The library's settings: environment variables, read each time they are
// needed, so that a process may change them between calls.
#ifndef KORIN_SETTINGS_H
#define KORIN_SETTINGS_H

#include <string>

namespace korin {

// The variable's value; empty when it is unset or set to nothing.
std::string Setting(const char *name);

}  // namespace korin

#endif
