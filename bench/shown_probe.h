// The moment a window is first on screen, for the start-up benchmark: the
// program and the bare Qt floor carry the same probe, so their figures
// differ only by what happens before the window appears.
#ifndef DALCREST_BENCH_SHOWN_PROBE_H
#define DALCREST_BENCH_SHOWN_PROBE_H

#include "bench/monotonic.h"

class QApplication;

namespace bench {

// When the top-level window titled `title` has first been exposed and has
// painted that first frame, prints "<ns> <how>" on stdout and ends the
// process at once, without tearing anything down (the teardown is not part
// of start-up, and would only add noise to the peak memory figure).
void ExitWhenShown(QApplication &app, const char *title);

}  // namespace bench

#endif
