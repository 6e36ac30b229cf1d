/* What cmake/windows-thread-id.c offers besides the import it replaces:
   the Windows XP way of reading a thread's ID, for its test. */
#ifndef DALCREST_WINDOWS_THREAD_ID_H
#define DALCREST_WINDOWS_THREAD_ID_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The ID of the thread behind the handle, from ntdll; 0 when there is
   none, with the error the system sets for it (ERROR_INVALID_HANDLE for a
   handle that is no thread's, ERROR_ACCESS_DENIED for one without the
   right to query it). */
DWORD WINAPI DalcrestThreadIdFromNtdll(HANDLE thread);

#ifdef __cplusplus
}
#endif

#endif
