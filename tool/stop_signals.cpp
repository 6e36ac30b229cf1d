#include "tool/stop_signals.h"

#include <cerrno>
#include <csignal>

#ifndef _WIN32
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#endif

namespace korin_tool {

namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signo) { g_stopSignal = signo; }

#ifdef _WIN32
const int kStopSignals[] = {SIGINT, SIGTERM};
#else
// SIGQUIT too: the default would end the run between two writes, and
// dump core besides.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
#endif
constexpr std::size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

#ifdef _WIN32
void (*g_old[kStopSignalCount])(int);
#else
struct sigaction g_old[kStopSignalCount];
sigset_t g_oldMask;
#endif
bool g_taken[kStopSignalCount];

// Waits until a line can be read from in, or a stop signal came. The
// signals are held off until the wait itself lets them in, so one that
// comes just before it cannot leave the wait blocked.
bool WaitForAnswer(FILE *in) {
#ifndef _WIN32
    const int fd = fileno(in);
    if (fd < 0) return StopSignals::Stopped() == 0;
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int signo : kStopSignals) sigaddset(&stops, signo);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    while (!StopSignals::Stopped()) {
        pollfd p{fd, POLLIN, 0};
        const int r = ppoll(&p, 1, nullptr, &before);
        if (r > 0 || (r < 0 && errno != EINTR)) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
#else
    (void)in;
#endif
    return StopSignals::Stopped() == 0;
}

}  // namespace

StopSignals::StopSignals() {
    g_stopSignal = 0;
    for (std::size_t i = 0; i < kStopSignalCount; ++i) {
#ifdef _WIN32
        g_old[i] = std::signal(kStopSignals[i], OnStopSignal);
        // Ignored when the program started: the user asked for that.
        g_taken[i] = g_old[i] != SIG_IGN;
        if (!g_taken[i]) std::signal(kStopSignals[i], SIG_IGN);
#else
        sigaction(kStopSignals[i], nullptr, &g_old[i]);
        g_taken[i] = g_old[i].sa_handler != SIG_IGN;
        if (!g_taken[i]) continue;
        // Restarted calls: the card's bus and files go on undisturbed, and
        // the byte being written is finished.
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(kStopSignals[i], &sa, nullptr);
#endif
    }
#ifndef _WIN32
    // Let in what a parent blocked: one that is pending already came
    // before the first write, and stops the run before it.
    sigset_t taken;
    sigemptyset(&taken);
    for (std::size_t i = 0; i < kStopSignalCount; ++i)
        if (g_taken[i]) sigaddset(&taken, kStopSignals[i]);
    pthread_sigmask(SIG_UNBLOCK, &taken, &g_oldMask);
#endif
}

StopSignals::~StopSignals() {
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &g_oldMask, nullptr);
#endif
    for (std::size_t i = 0; i < kStopSignalCount; ++i) {
        if (!g_taken[i]) continue;
#ifdef _WIN32
        std::signal(kStopSignals[i], g_old[i]);
#else
        sigaction(kStopSignals[i], &g_old[i], nullptr);
#endif
    }
}

int StopSignals::Stopped() { return g_stopSignal; }

const char *SignalName(int signo) {
    switch (signo) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifndef _WIN32
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
#endif
    default: return "a signal";
    }
}

Answer Confirmed(const Io &io, const std::string &question) {
    FILE *shown = io.Ask();
    std::fprintf(shown, "%s [y/N] ", question.c_str());
    std::fflush(shown);
    char answer[64];
    const bool got = WaitForAnswer(io.in) && std::fgets(answer, sizeof answer, io.in);
    if (StopSignals::Stopped()) {
        std::fprintf(shown, "\n");
        return Answer::Stopped;
    }
    if (!got) {
        std::fprintf(shown, "\n");
        return Answer::No;
    }
    std::string a(answer);
    while (!a.empty() && (a.back() == '\n' || a.back() == '\r' || a.back() == ' ')) a.pop_back();
    return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES" ? Answer::Yes : Answer::No;
}

}  // namespace korin_tool
