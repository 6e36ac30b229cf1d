// The thread IDs the Windows binaries get where kernel32 has no GetThreadId
// (Windows XP), and through the import they link in place of the system's.
#include "cmake/windows-thread-id.h"

#include <gtest/gtest.h>

#include <windows.h>

// The pointer the C++ runtime calls through by the import's name.
extern DWORD(WINAPI *const dalcrest_get_thread_id_import)(HANDLE) __asm__("__imp__GetThreadId@4");

namespace {

DWORD WINAPI WaitForRelease(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

// Another thread, alive until the test lets it go.
class OtherThread {
public:
    OtherThread() {
        release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        handle_ = CreateThread(nullptr, 0, WaitForRelease, release_, 0, &id_);
    }
    ~OtherThread() {
        SetEvent(release_);
        WaitForSingleObject(handle_, INFINITE);
        CloseHandle(handle_);
        CloseHandle(release_);
    }
    HANDLE handle() const { return handle_; }
    DWORD id() const { return id_; }

private:
    HANDLE release_ = nullptr;
    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

TEST(ThreadIdFromNtdll, NamesTheThreadBehindEachHandle) {
    OtherThread other;
    ASSERT_NE(other.handle(), nullptr);
    ASSERT_NE(other.id(), GetCurrentThreadId());
    EXPECT_EQ(DalcrestThreadIdFromNtdll(GetCurrentThread()), GetCurrentThreadId());
    EXPECT_EQ(DalcrestThreadIdFromNtdll(other.handle()), other.id());
}

// No ID, and the error Windows documents for each kind of handle; where
// kernel32 has GetThreadId, it answers the same.
TEST(ThreadIdFromNtdll, HandlesWithoutAnIdFailAsTheSystemDoes) {
    OtherThread other;
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // The thread itself, but a handle that may only wait for it.
    HANDLE waitOnly = OpenThread(SYNCHRONIZE, FALSE, other.id());
    ASSERT_NE(event, nullptr);
    ASSERT_NE(waitOnly, nullptr);
    const struct {
        const char *what;
        HANDLE handle;
        DWORD error;
    } cases[] = {
        {"an event's handle", event, ERROR_INVALID_HANDLE},
        {"a thread's handle without the right to query it", waitOnly, ERROR_ACCESS_DENIED},
    };
    using GetThreadIdFn = DWORD(WINAPI *)(HANDLE);
    auto system = reinterpret_cast<GetThreadIdFn>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadId")));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(DalcrestThreadIdFromNtdll(c.handle), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        if (system) {
            SetLastError(0);
            EXPECT_EQ(system(c.handle), 0u);
            EXPECT_EQ(GetLastError(), c.error) << "kernel32's own GetThreadId";
        }
    }
    CloseHandle(waitOnly);
    CloseHandle(event);
}

// Through the import, the same answers.
TEST(ThreadIdImport, AnswersAsTheSystemDoes) {
    OtherThread other;
    EXPECT_EQ(dalcrest_get_thread_id_import(other.handle()), other.id());
    EXPECT_EQ(dalcrest_get_thread_id_import(GetCurrentThread()), GetCurrentThreadId());
}

}  // namespace
