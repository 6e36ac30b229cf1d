// The library's entry points. Built once per variant: the WDM variant
// exports KORIN_Free, the VxD variant does not; test builds leave out other
// entry points (as a maker's library lacks ours), or fail a delay, to show how the program copes with an
// incomplete or failing driver.
#include "driver/korin_core.h"
#include "driver/korin_driver.h"

#include "driver/backend.h"
#include "driver/files.h"
#include "driver/precise_sleep.h"
#if defined(__linux__)
#include "driver/i2cdev_report.h"
#endif

#include <cstdlib>
#include <string>

#ifndef KORIN_VARIANT_NAME
#error "KORIN_VARIANT_NAME must name the library file"
#endif

using namespace korin;

namespace {

// Loading and unloading show in the trace, so a test can see that the
// program released the library.
struct LoadTrace {
    LoadTrace() { Trace("load %s", KORIN_VARIANT_NAME); }
    ~LoadTrace() {
        CoreFree();
        Trace("unload %s", KORIN_VARIANT_NAME);
        CoreRelease();
    }
} g_loadTrace;

#ifdef KORIN_TEST_FAILING_DELAY
// The test build fails the delay that KORIN_TEST_DELAY_FAILS numbers,
// counting from 1 at the first delay after KORIN_HWInit, so a test can
// fail each step of a programming run in turn.
int g_delayCalls = 0;
#endif

// No exception may leave an entry point: the caller is C, or another
// compiler's C++, and cannot unwind our frames. A call that throws (out of
// memory, say) fails instead.
template <typename Body>
int Guarded(Body body) noexcept {
    try {
        return body();
    } catch (...) {
        return 0;
    }
}

// Text into the caller's buffer, as the entry points that hand out text
// all do: as much as fits, NUL-terminated, and the length copied; without
// a buffer, the length it needs.
int HandOut(const std::string &text, char *buffer, int size) {
    if (!buffer || size <= 0) return (int)text.size();
    int n = (int)text.size() < size - 1 ? (int)text.size() : size - 1;
    text.copy(buffer, (size_t)n);
    buffer[n] = '\0';
    return n;
}

}  // namespace

extern "C" {

KORIN_EXPORT int KORIN_CALL KORIN_HWInit(void) {
    return Guarded([&] {
#ifdef KORIN_TEST_FAILING_DELAY
        g_delayCalls = 0;
#endif
        std::string why;
        int ok = CoreInit(&why) ? 1 : 0;
        if (!ok) {
            TracePrintable("# HWInit: %s", why.c_str());
            RememberPrintableFailure(why);
        }
        Trace("HWInit -> %d", ok);
        return ok;
    });
}

KORIN_EXPORT int KORIN_CALL KORIN_I2CWrite2(unsigned char device, unsigned char offset, unsigned int value) {
    return Guarded([&] {
        // Only the low 8 bits of the slot are significant.
        uint8_t byte = (uint8_t)(value & 0xFF);
        int ok = CoreWrite(device, offset, byte) ? 1 : 0;
        Trace("I2CWrite2 %02X %02X %02X -> %d", device, offset, byte, ok);
        return ok;
    });
}

#ifndef KORIN_NO_READ
KORIN_EXPORT int KORIN_CALL KORIN_I2CRead2(unsigned char device, unsigned char offset, unsigned char *value) {
    return Guarded([&] {
        uint8_t byte = 0;
        int ok = value && CoreRead(device, offset, &byte) ? 1 : 0;
        if (ok) {
            *value = byte;
            Trace("I2CRead2 %02X %02X -> 1 %02X", device, offset, byte);
        } else {
            Trace("I2CRead2 %02X %02X -> 0", device, offset);
        }
        return ok;
    });
}
#endif

#ifndef KORIN_NO_DELAY
KORIN_EXPORT int KORIN_CALL KORIN_Delay(int count) {
    return Guarded([&] {
        int ok = count >= 0 ? 1 : 0;
#ifdef KORIN_TEST_FAILING_DELAY
        if (ok && ++g_delayCalls == std::atoi(Setting("KORIN_TEST_DELAY_FAILS").c_str())) {
            ok = 0;
            RememberFailure("delay number " + std::to_string(g_delayCalls) + " failed (test build)");
        }
#endif
        if (ok) SleepMilliseconds(count);
        Trace("Delay %d -> %d", count, ok);
        return ok;
    });
}
#endif

KORIN_EXPORT int KORIN_CALL KORIN_LastError(char *buffer, int size) {
    return Guarded([&] {
        return HandOut(LastFailure(), buffer, size);
    });
}

#ifndef KORIN_NO_DESCRIBE
KORIN_EXPORT int KORIN_CALL KORIN_Describe(int what, char *buffer, int size) {
    return Guarded([&] {
        static const std::string none;
        // Where the backups go, made or not; empty when that is refused,
        // and the caller learns why from KORIN_LastError.
        std::string dir, why;
        bool exists = false;
        if (what == KORIN_DESCRIBE_BACKUP_DIR && !FindStateDir(&dir, &exists, &why)) {
            dir.clear();
            RememberFailure(why);
        }
#ifdef KORIN_TEST_BACKUP_DIR
        // The test build names a folder of the state directory, so that a
        // test can tell the directory named here from the one a caller
        // would find for itself.
        if (!dir.empty()) dir = files::Join(dir, "elsewhere");
#endif
        const std::string &text = what == KORIN_DESCRIBE_CARD         ? CardName()
                                  : what == KORIN_DESCRIBE_BACKUP     ? LastBackupPath()
                                  : what == KORIN_DESCRIBE_RELOAD     ? ReloadAdvice()
                                  : what == KORIN_DESCRIBE_CARD_ID    ? CardIdentity()
                                  : what == KORIN_DESCRIBE_BACKUP_DIR ? dir
                                                                      : none;
        // A backup's path reaches the user, escaped. The identity is
        // printable already, and goes out exactly as its tag was made; the
        // backups' directory is opened by the caller, which an escaped byte
        // would send elsewhere; the card and the advice are made of
        // printable parts, the adapter's name quoted.
        const bool made = what == KORIN_DESCRIBE_CARD || what == KORIN_DESCRIBE_RELOAD;
        const bool asIs = what == KORIN_DESCRIBE_CARD_ID || what == KORIN_DESCRIBE_BACKUP_DIR;
        return HandOut(asIs ? text : made ? PrintableAlready(text) : Printable(text), buffer, size);
    });
}
#endif

#ifndef KORIN_NO_DESCRIBE
KORIN_EXPORT int KORIN_CALL KORIN_BackUp(void) {
    return Guarded([&] {
        int ok = CoreBackUp() ? 1 : 0;
        Trace("BackUp -> %d", ok);
        return ok;
    });
}
#endif

#if defined(__linux__) && !defined(KORIN_NO_DESCRIBE)
KORIN_EXPORT int KORIN_CALL KORIN_Diagnose(int form, char *buffer, int size, int *ready) {
    return Guarded([&] {
        if (form != KORIN_DIAGNOSE_WORDS && form != KORIN_DIAGNOSE_JSON) {
            RememberFailure("KORIN_Diagnose was asked for report form " + std::to_string(form) +
                            ", which it does not make (0: words, 1: JSON)");
            return 0;
        }
        const i2cdev::Diagnosis d = i2cdev::Diagnose();
        const std::string report =
            i2cdev::Report(d, form == KORIN_DIAGNOSE_JSON ? i2cdev::ReportForm::Json : i2cdev::ReportForm::Words);
        if (ready) *ready = d.Ready() ? 1 : 0;
        Trace("Diagnose %d -> ready %d", form, d.Ready() ? 1 : 0);
        return HandOut(report, buffer, size);
    });
}
#endif

#ifdef KORIN_WITH_FREE
KORIN_EXPORT int KORIN_CALL KORIN_Free(void) {
    return Guarded([&] {
        CoreFree();
        Trace("Free -> 1");
        return 1;
    });
}
#endif

}  // extern "C"
