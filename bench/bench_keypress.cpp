// Key-press benchmark: what a user sees on a real X server. The program is
// started afresh for every run, as a user starts it; once its dialog is up,
// Enter is typed through the X server (XTEST), and the clock stops when the
// "Congratulations" box is mapped. The floor is a bare Qt dialog in a fresh
// process that, on the same key, waits the same 60 ms the card's delays and
// write cycles take, then shows the same box. The two are run alternately,
// so drift in the machine's load falls on both alike.
//
// Needs DISPLAY to name an X server that no one else is typing into (the
// key goes to whatever has the focus); bench/run.sh starts a private Xvfb.
#include "bench/bench_stats.h"
#include "bench/monotonic.h"
#include "bench/scratch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char kDialogTitle[] = "Dalcrest Utility Ver. 1.0";
const char kBoxTitle[] = "Congratulations";
// The emulated card's floor: delays 20 + 5 x 2 and six 5 ms write cycles.
constexpr int kCardWaitMs = 60;
// Before the key: the dialog has been mapped, has painted and gone idle.
// Not timed; long enough that a key typed after it is never lost.
constexpr int kSettleMs = 400;
constexpr int kWindowTimeoutMs = 15000;

using bench::Ms;

std::string WindowName(Display *dpy, Window w) {
    Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    for (Atom property : {netName, (Atom)XA_WM_NAME}) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(dpy, w, property, 0, 256, False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            std::string name(reinterpret_cast<char *>(data), count);
            XFree(data);
            if (!name.empty()) return name;
        }
    }
    return "";
}

// Ignores errors about windows that went away between event and query.
int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

// Waits for a top-level window with this title to be mapped; returns it and
// the time its MapNotify arrived, or None on timeout.
Window WaitMapped(Display *dpy, const char *title, int timeoutMs, int64_t *at) {
    int64_t deadline = bench::MonotonicNs() + (int64_t)timeoutMs * 1000000;
    int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != MapNotify) continue;
            int64_t now = bench::MonotonicNs();
            if (WindowName(dpy, ev.xmap.window) == title) {
                *at = now;
                return ev.xmap.window;
            }
        }
        int64_t left = (deadline - bench::MonotonicNs()) / 1000000;
        if (left <= 0) return None;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, (int)left);
    }
}

void TypeEnter(Display *dpy, Window w) {
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    KeyCode enter = XKeysymToKeycode(dpy, XK_Return);
    XTestFakeKeyEvent(dpy, enter, True, CurrentTime);
    XTestFakeKeyEvent(dpy, enter, False, CurrentTime);
    XFlush(dpy);
}

void SleepMs(int ms) {
    timespec ts{ms / 1000, (long)(ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Waits for the child, killing it after timeoutMs; returns its wait status
// or -1 when it had to be killed.
int Reap(pid_t pid, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        SleepMs(10);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

struct Subject {
    const char *label;
    std::vector<std::string> argv;
    bool programsTheCard;
    std::vector<double> ms;
    int failures = 0;
};

// One fresh process: dialog mapped, settle, Enter, box mapped, Enter, exit.
bool RunOnce(Display *dpy, Subject &s, const fs::path &scratch, int run, double *ms, std::string *why) {
    fs::path dir = scratch / (std::string(s.label) + "-" + std::to_string(run));
    fs::create_directories(dir / "state");
    fs::create_directories(dir / "config");
    fs::path card = dir / "state" / "card.bin";
    std::string log = (dir / "stderr.txt").string();

    pid_t pid = fork();
    if (pid < 0) {
        *why = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        setenv("KORIN_STATE_DIR", (dir / "state").c_str(), 1);
        setenv("KORIN_EEPROM_IMAGE", card.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (err >= 0) {
            dup2(err, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
        }
        std::vector<char *> args;
        for (const std::string &a : s.argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }

    int64_t mappedAt = 0, pressedAt = 0, boxAt = 0;
    Window dialog = WaitMapped(dpy, kDialogTitle, kWindowTimeoutMs, &mappedAt);
    if (dialog == None) {
        *why = "the dialog did not appear";
        Reap(pid, 0);
        return false;
    }
    SleepMs(kSettleMs);
    pressedAt = bench::MonotonicNs();
    TypeEnter(dpy, dialog);
    Window box = WaitMapped(dpy, kBoxTitle, kWindowTimeoutMs, &boxAt);
    if (box == None) {
        *why = "no \"Congratulations\" box after Enter";
        Reap(pid, 0);
        return false;
    }
    TypeEnter(dpy, box);
    int status = Reap(pid, kWindowTimeoutMs);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *why = status == -1 ? "the process did not end after the box" : "exit status " + std::to_string(status);
        return false;
    }
    if (s.programsTheCard) {
        // The run counts only if the card really holds row 0's bytes.
        std::ifstream in(card, std::ios::binary);
        std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const unsigned char expect[6] = {0x0A, 0x03, 0x00, 0x01, 0x3A, 0x5C};
        const int offsets[6] = {0x41, 0x42, 0xFC, 0xFD, 0xFE, 0xFF};
        bool ok = image.size() == 256;
        for (int i = 0; ok && i < 6; ++i) ok = image[offsets[i]] == expect[i];
        if (!ok) {
            *why = "the card does not hold row 0's bytes";
            return false;
        }
    }
    *ms = Ms(pressedAt, boxAt);
    fs::remove_all(dir);
    return true;
}

void Usage(const char *self) {
    std::fprintf(stderr,
                 "usage: %s [-n RUNS] [--floor-wait-ms MS] [--scratch DIR]\n"
                 "  -n RUNS        fresh processes of each, alternating (default 20)\n"
                 "  --floor-wait-ms MS  what the floor waits before its box (default 60,\n"
                 "                 the card's delays and write cycles; 0 shows what\n"
                 "                 Qt's first message box costs alone)\n"
                 "  --scratch DIR  where each run's card image and profile go\n"
                 "                 (default: the system's temporary directory)\n"
                 "  DISPLAY must name an X server no one else types into.\n",
                 self);
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 20;
    int floorWaitMs = kCardWaitMs;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-n" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--floor-wait-ms" && i + 1 < argc) {
            floorWaitMs = std::atoi(argv[++i]);
        } else if (a == "--scratch" && i + 1 < argc) {
            base = argv[++i];
        } else {
            Usage(argv[0]);
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    if (runs < 1 || floorWaitMs < 0) {
        Usage(argv[0]);
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "bench_keypress: no X server at DISPLAY\n");
        return 1;
    }
    int ev, er, major, minor;
    if (!XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        std::fprintf(stderr, "bench_keypress: the X server has no XTEST extension\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    // Without a window manager every top-level window is a child of the
    // root, so its mapping is reported here.
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);

    fs::path scratch = bench::MakeScratch(base);
    if (scratch.empty()) return 1;
    bench::UseEmulatedCardOnly();
    setenv("QT_QPA_PLATFORM", "xcb", 1);

    Subject program{"program", {bench::Beside("dalcrest")}, true, {}};
    Subject floor{
        "floor", {bench::Beside("bare_dialog_probe"), "--done-after-ms", std::to_string(floorWaitMs)}, false, {}};
    for (int i = 0; i < runs; ++i) {
        for (Subject *s : {&program, &floor}) {
            double ms = 0;
            std::string why;
            if (RunOnce(dpy, *s, scratch, i, &ms, &why)) {
                s->ms.push_back(ms);
            } else {
                ++s->failures;
                std::fprintf(stderr, "bench_keypress: %s run %d: %s\n", s->label, i + 1, why.c_str());
            }
        }
    }
    XCloseDisplay(dpy);
    fs::remove_all(scratch, ec);

    std::printf("key press to \"Done!\" box mapped, X server, a fresh process for every run\n");
    std::printf("floor: bare Qt dialog that waits %d ms, then shows the same box\n", floorWaitMs);
    std::printf("%-10s %5s %9s %9s %9s %9s\n", "", "runs", "median", "p90", "min", "max");
    for (const Subject *s : {&program, &floor})
        std::printf("%-10s %5zu %9.1f %9.1f %9.1f %9.1f  ms%s\n", s->label, s->ms.size(), bench::Median(s->ms),
                    bench::Percentile(s->ms, 90), bench::Min(s->ms), bench::Max(s->ms),
                    s->failures ? "  (some runs failed)" : "");
    double p = bench::Median(program.ms), f = bench::Median(floor.ms);
    std::printf("program over floor: %+.1f ms at the median, %.2fx\n", p - f, p / f);
    return program.failures || floor.failures ? 1 : 0;
}
