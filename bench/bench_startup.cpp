// Start-up benchmark: from just before the process is forked to the moment
// its dialog is on screen, and the process's peak resident memory, for the
// program and for a bare Qt dialog with the same controls (the floor). The
// two are started alternately with the same environment, so drift in the
// machine's load falls on both alike.
#include "bench/bench_stats.h"
#include "bench/monotonic.h"
#include "bench/scratch.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The two vectors grow together, one element per timed run, so the same index in each is the same
// run; warm-up runs leave no trace in either.
struct Probe {
    Probe(const char *l, std::string p) : label(l), path(std::move(p)) {}
    const char *label;
    std::string path;
    std::vector<double> ms;
    std::vector<double> rssMiB;
    int failures = 0;
    std::string how;  // which event marked "shown"
};

// The outcome of one run. While ok is false only why is meaningful, and the figures must not be
// added to a Probe.
struct Sample {
    bool ok = false;
    double ms = 0;
    double rssMiB = 0;
    std::string how;
    std::string why;
};

// A probe that never shows its window (a missing display, a hung modal box)
// is killed after this long rather than stalling the whole run.
constexpr int kTimeoutMs = 30000;

// Runs one child to its end and returns its figures. The child's stdout is a pipe on which it
// reports the clock reading taken when its window was shown; its stderr goes to stderrFile,
// truncated on each run, so the file describes the latest child only. Whichever way the run goes
// after the fork, the child is reaped before the return.
Sample RunOnce(const std::string &path, const std::string &stderrFile) {
    Sample s;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the copy dup2 puts on stdout
    // does not inherit the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        s.why = std::string("pipe: ") + std::strerror(errno);
        return s;
    }
    // Read before the fork, so the cost of fork, exec and dynamic loading counts as start-up time.
    int64_t start = bench::MonotonicNs();
    pid_t pid = fork();
    if (pid < 0) {
        s.why = std::string("fork: ") + std::strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return s;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, STDERR_FILENO);
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execv(path.c_str(), argv);
        // Reached only when execv fails. _exit skips the stdio buffers and exit handlers copied
        // from the parent, and 127 then shows up in the failure message as the exit status.
        _exit(127);
    }
    // The parent has to give up its write end, or read would never see end of file when a child
    // dies without printing anything.
    close(fds[1]);

    std::string out;
    char buf[256];
    bool timedOut = false;
    // One full line is the whole report, though it may arrive in pieces. The timeout applies to
    // each wait for data, and an interrupted wait starts over.
    while (out.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, kTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            timedOut = true;
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        // End of file or a read error leaves out without a complete line; if it holds no number
        // either, the parse below turns that into a failure.
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
    close(fds[0]);
    // The kill must come before wait4, which would otherwise block for as long as the hung child
    // lives.
    if (timedOut) kill(pid, SIGKILL);

    int status = 0;
    // wait4 fills in the usage of this child alone; getrusage for children would give the largest
    // peak of all those reaped so far, mixing the two probes.
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        s.why = "no window within " + std::to_string(kTimeoutMs / 1000) + " s";
        return s;
    }
    char *end = nullptr;
    long long shownAt = std::strtoll(out.c_str(), &end, 10);
    // A run counts only if the output starts with a number and the child exited normally with 0. A
    // child ended by a signal has no exit status and is reported as -1.
    if (end == out.c_str() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        s.why = "exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                ", output \"" + out.substr(0, out.find('\n')) + "\"";
        return s;
    }
    while (end && *end == ' ') ++end;
    // For the output "5000000 expose\n", strtoll stops at the space, the loop above skips it, and
    // the two cuts leave "expose".
    s.how = out.substr((size_t)(end - out.c_str()));
    s.how = s.how.substr(0, s.how.find('\n'));
    s.ok = true;
    // Both readings come from the same system-wide clock, so they subtract across processes:
    // 250000000 ns apart gives 250 ms.
    s.ms = bench::Ms(start, shownAt);
    // ru_maxrss is in KiB on Linux.
    s.rssMiB = (double)ru.ru_maxrss / 1024.0;
    return s;
}

// What a failed probe said, for the report of its failure.
void PrintTail(const std::string &file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    size_t from = lines.size() > 20 ? lines.size() - 20 : 0;
    for (size_t i = from; i < lines.size(); ++i) std::fprintf(stderr, "  | %s\n", lines[i].c_str());
}

void Usage(const char *self) {
    std::fprintf(stderr,
                 "usage: %s [-n RUNS] [-w WARMUP] [--program PATH] [--floor PATH]\n"
                 "  -n RUNS      timed runs of each probe (default 30)\n"
                 "  -w WARMUP    untimed runs of each first, to fill the page cache (default 1)\n"
                 "  QT_QPA_PLATFORM from the environment is passed on; when unset, the\n"
                 "  probes use the X server at DISPLAY if there is one, else offscreen.\n",
                 self);
}

// Both vectors are taken by reference and copied by the statistics that sort, so the run order in
// the Probe survives. With five runs p90 is rank ceil(4.5) = 5, the slowest one.
void PrintRow(const char *label, const Probe &p) {
    std::printf("%-16s %9.1f %9.1f %9.1f   %9.1f %9.1f\n", label, bench::Median(p.ms),
                bench::Percentile(p.ms, 90), bench::Min(p.ms), bench::Median(p.rssMiB),
                bench::Percentile(p.rssMiB, 90));
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 30;
    int warmup = 1;
    Probe program{"program", bench::Beside("dalcrest_startup_probe")};
    Probe floor{"floor", bench::Beside("bare_dialog_probe")};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the value after an option and moves i past it, so the loop does not read the value
        // as an option itself. An option at the end of the line has no value and ends the program
        // with 2.
        auto next = [&]() -> const char * {
            if (i + 1 >= argc) {
                Usage(argv[0]);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-n") runs = std::atoi(next());
        else if (a == "-w") warmup = std::atoi(next());
        else if (a == "--program") program.path = next();
        else if (a == "--floor") floor.path = next();
        else {
            Usage(argv[0]);
            return a == "-h" || a == "--help" ? 0 : 2;
        }
    }
    // At least one timed run is needed, since the statistics of an empty vector are NAN. atoi
    // turns a word into 0, which -n therefore refuses.
    if (runs < 1 || warmup < 0) {
        Usage(argv[0]);
        return 2;
    }

    // The driver keeps its card image and backups in its state directory;
    // a scratch one keeps the user's card out of reach.
    std::error_code ec;
    fs::path scratch = bench::MakeScratch(fs::temp_directory_path(ec));
    if (scratch.empty()) return 1;
    fs::create_directories(scratch / "state");
    // These settings go into the runner's own environment before the first fork; execv hands that
    // environment on, so both probes see the same values.
    setenv("KORIN_STATE_DIR", (scratch / "state").c_str(), 1);
    setenv("KORIN_EEPROM_IMAGE", (scratch / "state" / "card.bin").c_str(), 1);
    bench::UseEmulatedCardOnly();

    std::string platform;
    const char *qpa = std::getenv("QT_QPA_PLATFORM");
    const char *display = std::getenv("DISPLAY");
    // An explicit platform wins over a display, and a variable set to the empty string counts as
    // unset.
    if (qpa && *qpa) {
        platform = std::string(qpa) + " (QT_QPA_PLATFORM from the caller)";
    } else if (display && *display) {
        platform = std::string("Qt's default, the X server at DISPLAY=") + display;
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        platform = "offscreen (no DISPLAY)";
    }

    std::printf("start-up: process start to dialog shown, and peak RSS\n");
    std::printf("platform: %s\n", platform.c_str());
    std::printf("runs: %d of each, alternating, after %d untimed of each\n", runs, warmup);
    // Without the flush, a redirected stdout would hold the heading back until the end, after
    // failure messages on stderr.
    std::fflush(stdout);

    std::string errFile = (scratch / "probe-stderr.txt").string();
    bool failed = false;
    // With the defaults this makes 31 rounds of two processes, and the first round is discarded.
    // The first failure ends both loops, so no figures are printed from a partial set.
    for (int i = 0; i < warmup + runs && !failed; ++i) {
        for (Probe *p : {&program, &floor}) {
            Sample s = RunOnce(p->path, errFile);
            if (!s.ok) {
                std::fprintf(stderr, "%s (%s) failed: %s\n", p->label, p->path.c_str(), s.why.c_str());
                PrintTail(errFile);
                failed = true;
                break;
            }
            // A warm-up run still has to succeed; only its figures are dropped.
            if (i < warmup) continue;
            p->ms.push_back(s.ms);
            p->rssMiB.push_back(s.rssMiB);
            // Collects each distinct event once: "expose" for uniform runs, "expose+paint" if the
            // runs differed.
            if (p->how.find(s.how) == std::string::npos) p->how += (p->how.empty() ? "" : "+") + s.how;
        }
    }
    // Removed on success and failure alike, after PrintTail has read the stderr file inside it.
    // The error code overload keeps a failed removal from throwing away the results.
    fs::remove_all(scratch, ec);
    if (failed) return 1;

    std::printf("shown at: program %s, floor %s\n", program.how.c_str(), floor.how.c_str());
    std::printf("%-16s %29s   %19s\n", "", "time to shown (ms)", "peak RSS (MiB)");
    std::printf("%-16s %9s %9s %9s   %9s %9s\n", "", "median", "p90", "min", "median", "p90");
    PrintRow("program", program);
    PrintRow("floor", floor);
    // Each ratio divides two summary figures rather than pairing runs: medians of 260 ms and 200
    // ms print 1.30. The goal is only printed; missing it does not change the exit status.
    std::printf("%-16s %9.2f %9.2f %9s   %9.2f %9.2f   (goal: within 1.3x)\n", "program/floor",
                bench::Median(program.ms) / bench::Median(floor.ms),
                bench::Percentile(program.ms, 90) / bench::Percentile(floor.ms, 90), "",
                bench::Median(program.rssMiB) / bench::Median(floor.rssMiB),
                bench::Percentile(program.rssMiB, 90) / bench::Percentile(floor.rssMiB, 90));
    return 0;
}
