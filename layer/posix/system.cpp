// Errors, time and COM initialisation for the Linux surface.
#include "layer/posix/api_trace.h"
#include "layer/portable/winapi.h"

#include <ctime>
#include <utility>

namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local int t_comDepth = 0;

layer::ApiObserver &Observer() {
    static layer::ApiObserver observer;
    return observer;
}

}  // namespace

namespace layer {

void SetApiObserver(ApiObserver observer) { Observer() = std::move(observer); }

void ReportApiCall(const std::string &line) {
    if (Observer()) Observer()(line);
}

int ComInitDepth() { return t_comDepth; }

}  // namespace layer

DWORD WINAPI GetLastError() { return t_lastError; }
void WINAPI SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

void WINAPI Sleep(DWORD dwMilliseconds) {
    timespec ts{(time_t)(dwMilliseconds / 1000), (long)(dwMilliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

DWORD WINAPI GetTickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (DWORD)(ts.tv_sec * 1000ULL + ts.tv_nsec / 1000000);
}

// COM keeps a per-thread count: the first call initialises (S_OK), later
// ones answer S_FALSE, and each must be balanced by CoUninitialize.
HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    HRESULT hr = pvReserved ? E_INVALIDARG : (t_comDepth++ == 0 ? S_OK : S_FALSE);
    layer::ReportApiCall(hr == S_OK ? "CoInitialize -> S_OK"
                                    : (hr == S_FALSE ? "CoInitialize -> S_FALSE" : "CoInitialize -> fail"));
    return hr;
}

void WINAPI CoUninitialize() {
    // An unbalanced call is a caller's bug; the depth going negative lets a
    // test see it.
    --t_comDepth;
    layer::ReportApiCall("CoUninitialize");
}
