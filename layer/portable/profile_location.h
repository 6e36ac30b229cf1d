// Where the profile service keeps a file given by bare name, so messages can
// name the real file.
#ifndef DALCREST_PROFILE_LOCATION_H
#define DALCREST_PROFILE_LOCATION_H

#include <string>

std::string ProfileLocation(const char *name);

#endif
