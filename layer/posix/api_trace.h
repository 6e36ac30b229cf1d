// A window onto the calls the program makes into our Linux surface, for
// tests that must see the order of library and COM calls. Nothing is
// recorded unless a test installs an observer.
#ifndef DALCREST_API_TRACE_H
#define DALCREST_API_TRACE_H

#include <functional>
#include <string>

namespace layer {

// Receives one line per call, e.g. "LoadLibraryA KorinTV2K.dll -> ok",
// "GetProcAddress KORIN_HWInit -> ok", "CoInitialize -> S_OK",
// "CoUninitialize", "FreeLibrary -> ok".
using ApiObserver = std::function<void(const std::string &)>;
void SetApiObserver(ApiObserver observer);
void ReportApiCall(const std::string &line);

// How many CoInitialize calls on this thread are not yet balanced.
int ComInitDepth();

}  // namespace layer

#endif
