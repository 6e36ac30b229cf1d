// Sleeping to the millisecond: the program paces its writes with KORIN_Delay,
// and acknowledge polling sleeps between tries.
#ifndef KORIN_PRECISE_SLEEP_H
#define KORIN_PRECISE_SLEEP_H

namespace korin {

// While one exists, the thread's sleeps end close to when they were asked
// to. A sleep may end late by the thread's timer slack on Linux (50 µs by
// default), or by a whole timer tick of 15.6 ms on Windows unless 1 ms ticks
// are asked for; both add up over the polls and delays of one run.
class PreciseSleep {
public:
    PreciseSleep();
    ~PreciseSleep();
    PreciseSleep(const PreciseSleep &) = delete;
    PreciseSleep &operator=(const PreciseSleep &) = delete;

private:
    long old_ = 0;
};

// Waits count milliseconds; nothing for a count of 0 or less.
void SleepMilliseconds(int count);

}  // namespace korin

#endif
