// A write to the card that a signal asks to stop finishes the byte in
// flight and stops there, and a question asked meanwhile is answered by
// the signal.
#ifndef KORIN_EEPROM_STOP_SIGNALS_H
#define KORIN_EEPROM_STOP_SIGNALS_H

#include "tool/eeprom_tool.h"

#include <cstddef>
#include <string>

namespace korin_tool {

// While one exists, SIGINT, SIGTERM, SIGHUP and SIGQUIT only ask to stop: a write
// cut short, or a card still locked and its lock file left, must not
// happen, and the user must learn how far it got. A signal the process was
// started with ignored (nohup, a shell's background job) stays ignored; one
// it was started with blocked is let in. The handlers and the mask the
// process had come back when it ends.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // The signal that asked to stop; 0 while none has.
    static int Stopped();
};

// "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT".
const char *SignalName(int signo);

enum class Answer { Yes, No, Stopped };
// Asks "QUESTION [y/N] " on io.Ask() and reads the answer from io.in; a stop
// signal while it waits is the answer Stopped.
Answer Confirmed(const Io &io, const std::string &question);

}  // namespace korin_tool

#endif
