/* What cmake/windows-thread-id.c offers besides the import it replaces:
   the Windows XP way of reading a thread's ID, for its test. */
#ifndef DALCREST_WINDOWS_THREAD_ID_H
#define DALCREST_WINDOWS_THREAD_ID_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ID of the thread behind the handle, from ntdll; 0 with
   ERROR_INVALID_HANDLE when there is none. */
DWORD WINAPI DalcrestThreadIdFromNtdll(HANDLE thread);

#ifdef __cplusplus
}
#endif

#endif
