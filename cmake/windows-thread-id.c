/* GetThreadId for Windows XP, linked into every shipped Windows binary.

   From GCC 13 on, MinGW-w64's libgcc keeps all its thread functions in one
   object, which the C++ runtime's exception allocator pulls in for its
   mutex. One of those functions, the comparison of two threads, calls
   GetThreadId, which kernel32 has only from Windows Vista (and Server 2003)
   on; Windows XP's loader refuses a program for an import it cannot bind,
   whether or not the program ever calls it.

   Defining the import's pointer here binds the reference at link time, so
   no import is made. It points at a function that calls the system's
   GetThreadId where kernel32 has one, and otherwise reads the thread's ID
   from ntdll, which has answered that question since Windows NT. */
#include <windows.h>

#include "windows-thread-id.h"

typedef DWORD(WINAPI *GetThreadIdFn)(HANDLE);
typedef LONG(NTAPI *QueryThreadFn)(HANDLE, int, PVOID, ULONG, PULONG);
typedef ULONG(NTAPI *StatusToErrorFn)(LONG);

/* ntdll's THREAD_BASIC_INFORMATION, class 0 of NtQueryInformationThread. */
typedef struct {
    LONG ExitStatus;
    PVOID TebBaseAddress;
    struct {
        HANDLE UniqueProcess;
        HANDLE UniqueThread;
    } ClientId;
    ULONG_PTR AffinityMask;
    LONG Priority;
    LONG BasePriority;
} ThreadBasicInformation;

DWORD WINAPI DalcrestThreadIdFromNtdll(HANDLE thread) {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    QueryThreadFn query = (QueryThreadFn)(void (*)(void))GetProcAddress(ntdll, "NtQueryInformationThread");
    StatusToErrorFn toError = (StatusToErrorFn)(void (*)(void))GetProcAddress(ntdll, "RtlNtStatusToDosError");
    ThreadBasicInformation info;
    LONG status;
    if (!query) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    status = query(thread, 0, &info, sizeof info, NULL);
    if (status < 0) {
        /* The error the system's own GetThreadId leaves: a handle without
           the right to query its thread gives "access denied", one that is
           no thread's "the handle is invalid". */
        SetLastError(toError ? toError(status) : ERROR_INVALID_HANDLE);
        return 0;
    }
    return (DWORD)(ULONG_PTR)info.ClientId.UniqueThread;
}

static DWORD WINAPI ThreadId(HANDLE thread) {
    GetThreadIdFn own = (GetThreadIdFn)(void (*)(void))GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadId");
    return own ? own(thread) : DalcrestThreadIdFromNtdll(thread);
}

/* The name the import library would give the pointer (i686 decoration). */
DWORD(WINAPI *const dalcrest_get_thread_id_import)(HANDLE) __asm__("__imp__GetThreadId@4") = ThreadId;
