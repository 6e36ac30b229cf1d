/*
 * Answers the portable layer's question with the POSIX path rules, unchanged.
 */
#include "layer/portable/profile_location.h"

#include "layer/posix/profile_file.h"

std::string ProfileLocation(const char *name) { return ProfilePathFor(name); }
