// Where the profile service keeps a file given by bare name, so messages can
// name the real file.
#ifndef DALCREST_PROFILE_LOCATION_H
#define DALCREST_PROFILE_LOCATION_H

#include <string>

std::string ProfileLocation(const char *name);

// Why this thread's last failed profile write was refused and how to mend
// it, where the platform knows more than the error code (a directory
// others may write to); empty otherwise.
std::string ProfileRefusal();

#endif
