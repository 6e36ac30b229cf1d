// Errors, time and COM initialisation for the Linux surface.
#include "layer/posix/api_trace.h"
#include "layer/portable/winapi.h"

#include <ctime>
#include <string>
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

// The texts Windows gives for the codes this surface sets, so that a
// message names the reason as it would there.
DWORD WINAPI FormatMessageA(DWORD dwFlags, const void *, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                            void *) {
    static const struct {
        DWORD code;
        const char *text;
    } kTexts[] = {
        {ERROR_SUCCESS, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_HANDLE, "The handle is invalid."},
        {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
        {ERROR_READ_FAULT, "The system cannot read from the specified device."},
        {ERROR_SHARING_VIOLATION,
         "The process cannot access the file because it is being used by another process."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
        {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
        {ERROR_CANT_RESOLVE_FILENAME, "The name of the file cannot be resolved by the system."},
    };
    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) || !lpBuffer || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const auto &t : kTexts) {
        if (t.code != dwMessageId) continue;
        // As Windows gives it: the sentence and a line end.
        const std::string text = std::string(t.text) + "\r\n";
        if (text.size() >= nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        text.copy(lpBuffer, text.size());
        lpBuffer[text.size()] = '\0';
        return (DWORD)text.size();
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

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
