/*
 * Runs a program to its end and gathers its exit status and output into a ToolRun. With files for
 * output, the child's standard streams are redirected, the parent waits, and Collected reads the
 * files back; on POSIX this splits into StartTool and FinishTool, joined by the pid and scratch
 * directory in StartedTool. The terminal run instead collects what the pseudo-terminal shows in
 * memory and answers it step by step. Windows has only the file-based run.
 */
#include "tests/driver/tool_run.h"

#include "tests/support/test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>
#endif

namespace drivertest {

namespace ts = testing_support;

namespace {

std::string ToolPath() {
#ifdef _WIN32
    return ts::Join(ts::BinDir(), "korin-eeprom.exe");
#else
    return ts::Join(ts::BinDir(), "korin-eeprom");
#endif
}

std::string OutFile(const std::string &scratch) { return ts::Join(scratch, "out.txt"); }
std::string ErrFile(const std::string &scratch) { return ts::Join(scratch, "err.txt"); }

// Call it once the child has ended, since it reads whatever the files hold at that moment.
ToolRun Collected(int status, const std::string &scratch) {
    ToolRun run;
    run.status = status;
    run.out = ts::ReadLines(OutFile(scratch));
    run.err = ts::ReadFile(ErrFile(scratch));
#ifdef _WIN32
    // The C runtime's text mode ends each line with CR LF.
    for (std::size_t at; (at = run.err.find("\r\n")) != std::string::npos;) run.err.erase(at, 1);
#endif
    return run;
}

}  // namespace

#ifdef _WIN32

namespace {

// A command line the C runtime splits back into these words: each quoted,
// a quote inside escaped, backslashes doubled only before a quote.
std::string CommandLine(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words) {
        if (!line.empty()) line += ' ';
        line += '"';
        std::size_t slashes = 0;
        for (char c : word) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            // Held-back backslashes are written once the next character is known. One backslash
            // before a quote becomes 2 * 1 + 1 = 3, which read back as one backslash and a literal
            // quote; before a letter it stays one.
            line.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
            slashes = 0;
            line += c;
        }
        // Backslashes ending a word stand before the closing quote, so they are doubled; a single
        // one would escape that quote and run this word into the next.
        line.append(2 * slashes, '\\');
        line += '"';
    }
    return line;
}

HANDLE Inheritable(const std::string &path, DWORD access, DWORD disposition) {
    // TRUE makes the handle inheritable; without it the child could not use it as a standard
    // stream.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ToolRun RunTool(const std::string &scratch, const std::vector<std::string> &args, const std::string &program) {
    std::vector<std::string> words = {program.empty() ? ToolPath() : program};
    words.insert(words.end(), args.begin(), args.end());
    std::string line = CommandLine(words);
    HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = Inheritable(OutFile(scratch), GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = Inheritable(ErrFile(scratch), GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in, si.hStdOutput = out, si.hStdError = err;
    PROCESS_INFORMATION pi{};
    int status = -1;
    // With no application name given, the program comes from the first quoted word. The call needs
    // a writable command line, hence data() on a local string. If it fails, status stays -1.
    if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) status = (int)code;
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return Collected(status, scratch);
}

#else

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // A terminal normally turns a newline into CR LF on output, so one CR is dropped from each
        // line's end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// argv for execv: the tool, then each word as it is.
struct Argv {
    explicit Argv(const std::vector<std::string> &args, const std::string &program = "")
        : words{program.empty() ? ToolPath() : program} {
        words.insert(words.end(), args.begin(), args.end());
        // The pointers refer into words, so they are taken only after the last insert. Changing
        // words later, or copying an Argv, would leave pointers to other storage.
        for (std::string &w : words) pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> words;
    std::vector<char *> pointers;
};

// An exit with 3 gives 3; death by a signal gives -1.
int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

}  // namespace

StartedTool StartTool(const std::string &scratch, const std::vector<std::string> &args, const std::string &program) {
    return StartTool(scratch, args, ToolStart{"", {}, program});
}

StartedTool StartTool(const std::string &scratch, const std::vector<std::string> &args, const ToolStart &how) {
    // Built before the fork, so that the child does not allocate memory between fork and exec.
    Argv argv(args, how.program);
    const std::string out = how.out.empty() ? OutFile(scratch) : how.out, err = ErrFile(scratch);
    StartedTool tool;
    tool.scratch = scratch;
    tool.pid = fork();
    // The child leaves by _exit, which does not flush stdio buffers copied from the parent. Status
    // 126 means its setup failed, 127 that the program could not be executed.
    if (tool.pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(126);
        for (int signo : how.ignored) signal(signo, SIG_IGN);
        if (!how.pending.empty()) {
            sigset_t set;
            sigemptyset(&set);
            for (int signo : how.pending) sigaddset(&set, signo);
            // Blocking comes before kill, or the signal could act on the child before exec. The
            // mask and the pending signals both survive execv.
            if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) _exit(126);
            for (int signo : how.pending) kill(getpid(), signo);
        }
        // The output files are already open, so their relative paths start from the test's
        // directory; a relative program path starts from the new one.
        if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
        for (int fd : how.closed) close(fd);
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    return tool;
}

ToolRun FinishTool(const StartedTool &tool) {
    int raw = 0;
    // After a failed fork the pid is -1, which waitpid would take as any child of the test.
    if (tool.pid <= 0) return Collected(-1, tool.scratch);
    while (waitpid(tool.pid, &raw, 0) < 0 && errno == EINTR) {
    }
    return Collected(StatusOf(raw), tool.scratch);
}

ToolRun RunTool(const std::string &scratch, const std::vector<std::string> &args, const std::string &program) {
    return FinishTool(StartTool(scratch, args, program));
}

ToolRun RunToolOnTerminal(const std::vector<std::string> &args, const std::vector<TerminalStep> &steps,
                          const std::string &stdoutTo, const std::string &stdinFrom) {
    Argv argv(args);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ToolRun run;
    if (pid < 0) return run;
    if (pid == 0) {
        if (!stdoutTo.empty()) {
            const int o = open(stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || dup2(o, 1) < 0) _exit(126);
        }
        if (!stdinFrom.empty()) {
            const int i = open(stdinFrom.c_str(), O_RDONLY);
            if (i < 0 || dup2(i, 0) < 0) _exit(126);
        }
        execv(argv.pointers[0], argv.pointers.data());
        _exit(127);
    }
    std::string shown;
    // next is the step being waited for; from is the offset just past the last match, so old text
    // cannot satisfy a later step.
    std::size_t next = 0, from = 0;
    // Only a guard against a tool that never finishes; nothing is timed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{master, POLLIN, 0};
        // The short timeout lets a silent tool still reach the deadline check.
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the tool has closed the terminal
        shown.append(buf, (size_t)n);
        // One read may satisfy several steps, and a prompt split over two reads is found once
        // shown holds all of it.
        while (next < steps.size()) {
            const std::size_t at = shown.find(steps[next].seen, from);
            if (at == std::string::npos) break;
            from = at + steps[next].seen.size();
            if (steps[next].act) steps[next].act(pid, master);
            const std::string &typed = steps[next].typed;
            if (!typed.empty() && write(master, typed.data(), typed.size()) != (ssize_t)typed.size()) break;
            ++next;
        }
    }
    int raw = 0;
    // The terminal closes as the tool ends, a moment before it can be
    // waited for.
    pid_t ended = 0;
    while ((ended = waitpid(pid, &raw, WNOHANG)) == 0 && std::chrono::steady_clock::now() < giveUp) usleep(1000);
    // Zero means the tool is still running at the deadline, which the reading loop shares. It is
    // killed and then reaped, and its status becomes -1.
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    // Closed only after the tool is reaped, since closing this side hangs up the terminal and
    // could end the tool early.
    close(master);
    run.status = StatusOf(raw);
    run.out = Lines(shown);
    return run;
}

ToolRun RunToolOnTerminal(const std::vector<std::string> &args, const std::string &prompt,
                          const std::string &answer) {
    return RunToolOnTerminal(args, {TerminalStep{prompt, answer, {}}});
}

#endif

}  // namespace drivertest
