#include "tests/driver/tool_run.h"

#ifndef _WIN32

#include "tests/support/test_support.h"

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>

namespace drivertest {

namespace ts = testing_support;

namespace {

std::string ToolPath() { return ts::Join(ts::BinDir(), "korin-eeprom"); }

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

ToolRun RunTool(const std::string &scratch, const std::vector<std::string> &args) {
    // Appended piece by piece: GCC 12 takes a literal + std::string for an
    // overlapping copy (-Wrestrict) in optimised builds.
    std::string command;
    // Each word reaches the tool as it is, quotes included: a quote ends the
    // quoted run, stands escaped, and a new run begins.
    auto quoted = [&command](const std::string &word) {
        command += '\'';
        for (char c : word) {
            if (c == '\'') {
                command += "'\\''";
            } else {
                command += c;
            }
        }
        command += '\'';
    };
    quoted(ToolPath());
    for (const std::string &arg : args) {
        command += ' ';
        quoted(arg);
    }
    const std::string out = ts::Join(scratch, "out.txt"), err = ts::Join(scratch, "err.txt");
    command += " </dev/null >";
    quoted(out);
    command += " 2>";
    quoted(err);
    int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ts::ReadLines(out);
    run.err = ts::ReadFile(err);
    return run;
}

ToolRun RunToolOnTerminal(const std::vector<std::string> &args, const std::string &prompt,
                          const std::string &answer) {
    std::vector<std::string> argvStore = {ToolPath()};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ToolRun run;
    if (pid < 0) return run;
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string shown;
    bool answered = false;
    // Only a guard against a tool that never finishes; nothing is timed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < giveUp) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once the tool has closed the terminal
        shown.append(buf, (size_t)n);
        if (!answered && shown.find(prompt) != std::string::npos) {
            if (write(master, answer.data(), answer.size()) != (ssize_t)answer.size()) break;
            answered = true;
        }
    }
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
    }
    close(master);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = Lines(shown);
    return run;
}

}  // namespace drivertest

#endif
