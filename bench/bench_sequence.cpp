// Programming-sequence benchmark: the real OnOK on the emulated card, timed
// from the start of OnOK to the moment "Done!" is shown, against its floor
// (the driver's fixed delays plus the part's write cycles). Every run loads
// the driver library afresh, as a start of the program does, so each run
// pays the driver's first-write backup just as a user's run does.
#include "layer/portable/dll_search.h"
#include "app/driver_state.h"
#include "bench/bench_stats.h"
#include "bench/monotonic.h"
#include "bench/scratch.h"
#include "dialog/dalcrest_dlg.h"
#include "layer/posix/api_trace.h"
#include "res/dalcrest_dialog.inc"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>

namespace fs = std::filesystem;

namespace {

// The floor: KORIN_Delay(20) and five KORIN_Delay(2), in milliseconds, plus
// six writes that each wait out the 24C02's 5 ms write cycle.
constexpr double kDelaysMs = 20 + 5 * 2;
constexpr double kWriteCyclesMs = 6 * 5;
constexpr double kFloorMs = kDelaysMs + kWriteCyclesMs;

int64_t g_okAt = 0;
int64_t g_comAt = 0;
int64_t g_boxAt = 0;
int64_t g_doneAt = 0;
std::string g_unexpected;

using bench::Ms;

// The dialog as the program runs it, with the clock read as OnOK starts.
class TimedDlg : public CDalcrestDlg {
public:
    void OnOK() override {
        g_okAt = bench::MonotonicNs();
        CDalcrestDlg::OnOK();
    }
};

// The user: Enter once the dialog is up, OK on every message box. Both act
// from a zero timer, so they run inside the modal loop that is showing the
// window, as real input would.
class User : public QObject {
public:
    explicit User(QObject *parent) : QObject(parent), caption_(QString::fromLatin1(DLG_CAPTION)) {}

protected:
    bool eventFilter(QObject *obj, QEvent *event) override {
        // The first event a message box receives comes while it is being
        // built (its children being added): the end of the driver's part.
        if (!g_boxAt && g_comAt && qobject_cast<QMessageBox *>(obj)) g_boxAt = bench::MonotonicNs();
        if (event->type() != QEvent::Show) return false;
        if (auto *box = qobject_cast<QMessageBox *>(obj)) {
            // "Done!", then the card that was written, when the driver names it.
            if (box->text() == "Done!" || box->text().startsWith("Done!\n")) {
                if (!g_doneAt) g_doneAt = bench::MonotonicNs();
            } else {
                g_unexpected.append(1, '"').append(box->text().toStdString()).append("\" ");
            }
            QTimer::singleShot(0, box, [box] {
                if (QAbstractButton *ok = box->button(QMessageBox::Ok)) ok->click();
            });
            return false;
        }
        auto *w = qobject_cast<QWidget *>(obj);
        if (w && w->isWindow() && w->windowTitle() == caption_) {
            QTimer::singleShot(0, w, [w] {
                QWidget *target = QApplication::focusWidget();
                if (!target || target->window() != w) target = w;
                QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QCoreApplication::sendEvent(target, &enter);
            });
        }
        return false;
    }

private:
    QString caption_;
};

struct CallTimes {
    std::vector<double> load, hwinit, delay20, delay2, firstWrite, laterWrite, readBack, release;
};

template <typename Fn>
Fn Resolve(HMODULE h, const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(h, name)));
}

// The same entry points in the same order as OnOK calls them, each timed on
// its own: where the span goes beyond its floor.
bool TimeDriverCalls(int runs, CallTimes *t) {
    for (int i = 0; i < runs; ++i) {
        int64_t a = bench::MonotonicNs();
        HMODULE h = LoadLibraryA("KorinTV2K.dll");
        int64_t b = bench::MonotonicNs();
        if (!h) return false;
        t->load.push_back(Ms(a, b));
        auto hwInit = Resolve<PFN_KORIN_HWINIT>(h, KORIN_NAME_HWINIT);
        auto write = Resolve<PFN_KORIN_I2CWRITE2>(h, KORIN_NAME_I2CWRITE2);
        auto read = Resolve<PFN_KORIN_I2CREAD2>(h, KORIN_NAME_I2CREAD2);
        auto delay = Resolve<PFN_KORIN_DELAY>(h, KORIN_NAME_DELAY);
        auto release = Resolve<PFN_KORIN_FREE>(h, KORIN_NAME_FREE);
        if (!hwInit || !write || !read || !delay || !release) return false;

        a = bench::MonotonicNs();
        bool ok = hwInit();
        b = bench::MonotonicNs();
        t->hwinit.push_back(Ms(a, b));
        ok = ok && delay(20);
        a = bench::MonotonicNs();
        t->delay20.push_back(Ms(b, a));
        const unsigned char offsets[6] = {0x41, 0x42, 0xFC, 0xFD, 0xFE, 0xFF};
        const unsigned char values[6] = {0x0A, 0x03, 0x00, 0x01, 0x3A, 0x5C};
        for (int k = 0; k < 6 && ok; ++k) {
            a = bench::MonotonicNs();
            ok = write(kEepromDevice, offsets[k], values[k]);
            b = bench::MonotonicNs();
            (k == 0 ? t->firstWrite : t->laterWrite).push_back(Ms(a, b));
            if (k < 5 && ok) {
                ok = delay(2);
                t->delay2.push_back(Ms(b, bench::MonotonicNs()));
            }
        }
        a = bench::MonotonicNs();
        for (unsigned char offset : offsets) {
            unsigned char v = 0;
            ok = ok && read(kEepromDevice, offset, &v);
        }
        b = bench::MonotonicNs();
        t->readBack.push_back(Ms(a, b));
        release();
        FreeLibrary(h);
        t->release.push_back(Ms(b, bench::MonotonicNs()));
        if (!ok) return false;
    }
    return true;
}

// What the driver's waiting is made of on this machine, measured the way
// the driver waits: plain sleeps, and a 5 ms busy part polled every 50 us.
// Each also with the thread's timer slack cut to 1 us, to show how much of
// the overshoot is the kernel's slack rather than the sleeps themselves.
struct Waits {
    double nap50us, sleep2msOver, pollLate;
};

Waits MeasureWaits() {
    using Clock = std::chrono::steady_clock;
    std::vector<double> nap, sleep2, late;
    for (int i = 0; i < 100; ++i) {
        int64_t a = bench::MonotonicNs();
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        nap.push_back(Ms(a, bench::MonotonicNs()) * 1000);
        a = bench::MonotonicNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        sleep2.push_back(Ms(a, bench::MonotonicNs()) * 1000 - 2000);
    }
    for (int i = 0; i < 60; ++i) {
        Clock::time_point busyUntil = Clock::now() + std::chrono::milliseconds(5);
        while (Clock::now() < busyUntil) std::this_thread::sleep_for(std::chrono::microseconds(50));
        late.push_back(std::chrono::duration<double, std::micro>(Clock::now() - busyUntil).count());
    }
    return {bench::Median(nap), bench::Median(sleep2), bench::Median(late)};
}

double MeasureReplace(const fs::path &dir) {
    std::vector<double> replace;
    std::string bytes(256, '\xff');
    fs::path target = dir / "replace.bin", temp = dir / "replace.bin.tmp";
    for (int i = 0; i < 100; ++i) {
        int64_t a = bench::MonotonicNs();
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), (std::streamsize)bytes.size());
        }
        std::error_code ec;
        fs::rename(temp, target, ec);
        replace.push_back(Ms(a, bench::MonotonicNs()) * 1000);
    }
    return bench::Median(replace);
}

void PrintMachine(const fs::path &scratch) {
    int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    Waits normal = MeasureWaits();
    prctl(PR_SET_TIMERSLACK, 1000, 0, 0, 0);
    Waits tight = MeasureWaits();
    prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
    std::printf("the machine (medians, us)              slack %3d us   slack 1 us\n", slack / 1000);
    std::printf("  %-34s %13.0f %12.0f\n", "a 50 us sleep takes", normal.nap50us, tight.nap50us);
    std::printf("  %-34s %13.0f %12.0f\n", "a 2 ms sleep overshoots by", normal.sleep2msOver, tight.sleep2msOver);
    std::printf("  %-34s %13.0f %12.0f\n", "polling a 5 ms cycle ends late by", normal.pollLate, tight.pollLate);
    std::printf("  %-34s %13.0f   (in the scratch directory)\n", "replacing a 256-byte file", MeasureReplace(scratch));
}

void Usage(const char *self) {
    std::fprintf(stderr,
                 "usage: %s [-n RUNS] [--scratch DIR]\n"
                 "  -n RUNS        programming runs (default 20)\n"
                 "  --scratch DIR  where the scratch card image, backups and profile go\n"
                 "                 (default: the system's temporary directory)\n",
                 self);
}

// The offscreen platform says this for every message box; it is noise here.
QtMessageHandler g_defaultHandler = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg) {
    if (type == QtWarningMsg && msg.contains("propagateSizeHints")) return;
    g_defaultHandler(type, context, msg);
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 20;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-n" && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (a == "--scratch" && i + 1 < argc) {
            base = argv[++i];
        } else {
            Usage(argv[0]);
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    if (runs < 1) {
        Usage(argv[0]);
        return 2;
    }

    // The card image, its backups and the profile all go to scratch places:
    // a benchmark must never touch the user's card or files.
    fs::path scratch = bench::MakeScratch(base);
    if (scratch.empty()) return 1;
    fs::create_directories(scratch / "state");
    fs::create_directories(scratch / "config");
    setenv("KORIN_STATE_DIR", (scratch / "state").c_str(), 1);
    setenv("KORIN_EEPROM_IMAGE", (scratch / "state" / "card.bin").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
    bench::UseEmulatedCardOnly();
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    g_defaultHandler = qInstallMessageHandler(QuietHandler);
    QApplication app(argc, argv);
    app.installEventFilter(new User(&app));
    SetDefaultDllDirectories(kProgramDllSearch);
    layer::SetApiObserver([](const std::string &line) {
        if (line.rfind("CoInitialize", 0) == 0 && !g_comAt) g_comAt = bench::MonotonicNs();
    });

    std::vector<double> span, prelude, driver, box;
    int exitCode = 0;
    for (int i = 0; i < runs; ++i) {
        g_okAt = g_comAt = g_boxAt = g_doneAt = 0;
        g_unexpected.clear();
        // As InitInstance does for the WDM variant.
        g_hDriver = LoadLibraryA("KorinTV2K.dll");
        if (!g_hDriver) {
            std::fprintf(stderr, "bench_sequence: KorinTV2K.dll not found beside the benchmark\n");
            exitCode = 1;
            break;
        }
        g_bWdmDriver = 1;
        std::strncpy(g_szProfileFile, "KorinTV2K.ini", MAX_PATH - 1);
        g_szProfileFile[MAX_PATH - 1] = '\0';
        {
            TimedDlg dlg;
            dlg.DoModal();
        }
        if (!g_okAt || !g_comAt || !g_boxAt || !g_doneAt || !g_unexpected.empty() || g_hDriver) {
            std::fprintf(stderr, "bench_sequence: run %d did not program the card cleanly%s%s\n", i + 1,
                         g_unexpected.empty() ? "" : "; message boxes: ", g_unexpected.c_str());
            exitCode = 1;
            break;
        }
        span.push_back(Ms(g_okAt, g_doneAt));
        prelude.push_back(Ms(g_okAt, g_comAt));
        driver.push_back(Ms(g_comAt, g_boxAt));
        box.push_back(Ms(g_boxAt, g_doneAt));
    }
    layer::SetApiObserver(nullptr);

    CallTimes calls;
    bool callsOk = exitCode == 0 && TimeDriverCalls(runs, &calls);

    if (exitCode == 0) {
        auto over = [](double ms) { return ms - kFloorMs; };
        auto pct = [](double ms) { return 100.0 * (ms - kFloorMs) / kFloorMs; };
        double med = bench::Median(span), lo = bench::Min(span), p90 = bench::Percentile(span, 90);
        std::printf("programming sequence: start of OnOK to \"Done!\" shown, emulated card, QT_QPA_PLATFORM=%s\n",
                    std::getenv("QT_QPA_PLATFORM"));
        std::printf("runs: %d (driver loaded afresh for each)\n", runs);
        std::printf("floor: %.1f ms (delays %.0f + write cycles %.0f)\n", kFloorMs, kDelaysMs, kWriteCyclesMs);
        std::printf("%-8s %8s %10s %8s\n", "", "span ms", "overhead", "% floor");
        std::printf("%-8s %8.2f %10.2f %7.1f%%\n", "median", med, over(med), pct(med));
        std::printf("%-8s %8.2f %10.2f %7.1f%%\n", "min", lo, over(lo), pct(lo));
        std::printf("%-8s %8.2f %10.2f %7.1f%%\n", "p90", p90, over(p90), pct(p90));
        std::printf("first run %.2f ms, slowest %.2f ms   (goal: overhead under 5 %% of the floor)\n", span[0],
                    bench::Max(span));
        std::printf("inside the span:                       median      p90      max\n");
        auto row = [](const char *what, const std::vector<double> &v) {
            std::printf("  %-34s %8.2f %8.2f %8.2f\n", what, bench::Median(v), bench::Percentile(v, 90),
                        bench::Max(v));
        };
        row("OnOK to COM initialised", prelude);
        row("driver calls (COM to message box)", driver);
        row("message box built and shown", box);
    }
    if (callsOk) {
        auto m = [](const std::vector<double> &v) { return bench::Median(v); };
        std::printf("driver entry points timed one by one, same calls and order, %d runs (ms):\n", runs);
        std::printf("  %-34s %8s %8s %8s %8s\n", "", "median", "nominal", "p90", "max");
        auto row = [](const char *what, const std::vector<double> &v, double nominal) {
            std::printf("  %-34s %8.3f %8.0f %8.3f %8.3f\n", what, bench::Median(v), nominal,
                        bench::Percentile(v, 90), bench::Max(v));
        };
        row("LoadLibraryA (outside the span)", calls.load, 0);
        row("KORIN_HWInit", calls.hwinit, 0);
        row("KORIN_Delay(20)", calls.delay20, 20);
        row("KORIN_Delay(2), each of 5", calls.delay2, 2);
        row("KORIN_I2CWrite2, first (backup)", calls.firstWrite, 5);
        row("KORIN_I2CWrite2, each of the others", calls.laterWrite, 5);
        row("KORIN_I2CRead2, all 6 (read-back)", calls.readBack, 0);
        row("Free + FreeLibrary (outside)", calls.release, 0);
        double sum = m(calls.hwinit) + m(calls.delay20) + 5 * m(calls.delay2) + m(calls.firstWrite) +
                     5 * m(calls.laterWrite) + m(calls.readBack);
        std::printf("  %-34s %8.3f %8.0f   (+%.3f)\n", "sum of the medians in the span", sum, kFloorMs,
                    sum - kFloorMs);
        PrintMachine(scratch);
    } else if (exitCode == 0) {
        std::fprintf(stderr, "bench_sequence: timing the entry points one by one failed\n");
        exitCode = 1;
    }
    fs::remove_all(scratch, ec);
    return exitCode;
}
