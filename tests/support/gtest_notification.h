// GoogleTest's own Notification is built on std::mutex and
// std::condition_variable, which the win32-threads MinGW compiler the
// Windows build needs does not have. GoogleTest takes a replacement when
// GTEST_HAS_NOTIFICATION_ is set; it only ever uses it to start threads of
// its own, which none of our tests do, so waiting by polling is enough.
#ifndef DALCREST_GTEST_NOTIFICATION_H
#define DALCREST_GTEST_NOTIFICATION_H

#ifdef __cplusplus
#include <atomic>
#include <chrono>
#include <thread>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
public:
    Notification() = default;
    Notification(const Notification &) = delete;
    Notification &operator=(const Notification &) = delete;

    void Notify() { notified_.store(true); }
    void WaitForNotification() {
        while (!notified_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
#endif

#endif
