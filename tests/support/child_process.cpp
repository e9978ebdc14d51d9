/*
 * Starts programs with posix_spawn and follows them until they are reaped. The constructor merges
 * the environment, sends output and errors to files in a scratch directory and spawns. Everything
 * about the end goes through waitExit: the one wait4 that reaps the child also stores its exit
 * code, CPU time and peak memory, and the stored exit code then tells the other methods that the
 * PID is no longer theirs to use. runCommand builds on this class, while runInChild forks by
 * itself.
 */
#include "child_process.h"

#include "files.h"
#include "process_figures.h"

#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vemra::test {

namespace {

std::chrono::nanoseconds timeOf(const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
}

} // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           std::map<std::string, std::string> environment,
                           std::filesystem::path workingDirectory, std::map<int, int> descriptors) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Split at the first equals sign only, as a value may hold more of them.
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        if (value.empty())
            merged.erase(name);
        else
            merged[name] = value;
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged)
        envText.push_back(name + "=" + value);
    // These pointers lead into the strings of envText, so they are taken only once that vector is
    // complete; a later push_back could move the strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& text : envText)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);

    const std::string outputFile = (scratch_ / "output").string();
    const std::string errorFile = (scratch_ / "errors").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added. The caller's descriptors are duplicated before
    // the standard ones are opened, so that a source such as the test's own standard output is
    // still itself when it is copied.
    for (const auto& [number, ours] : descriptors)
        posix_spawn_file_actions_adddup2(&actions, ours, number);
    const auto unlessGiven = [&](int number, const std::string& path, int flags) {
        if (!descriptors.contains(number))
            posix_spawn_file_actions_addopen(&actions, number, path.c_str(), flags, 0644);
    };
    // Reading standard input gives end of file at once, so a child can't wait on the test's
    // terminal.
    unlessGiven(STDIN_FILENO, "/dev/null", O_RDONLY);
    unlessGiven(STDOUT_FILENO, outputFile, O_WRONLY | O_CREAT | O_TRUNC);
    unlessGiven(STDERR_FILENO, errorFile, O_WRONLY | O_CREAT | O_TRUNC);
    // Comes after the opens, so their paths are resolved in the test's directory. The program is
    // executed later still, so a relative argv[0] is looked up in the new directory; PATH is not
    // searched.
    if (!workingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so rc is used and not errno. After the throw no
    // destructor of this object runs, and there is no child to kill.
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// running() reaps a child that has already ended, so only a live one is killed. The wait
// afterwards collects it, so that no zombie is left.
ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
}

bool ChildProcess::running() {
    return !waitExit(std::chrono::milliseconds(0)).has_value();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The child is polled before the deadline is looked at, so a timeout of 0 still makes one
    // check; running() relies on that. Once the exit code is stored, later calls return it without
    // waiting.
    while (!exitCode_) {
        int status = 0;
        rusage usage{};
        const pid_t done = ::wait4(pid_, &status, WNOHANG, &usage);
        if (done == pid_) {
            // A child ended by SIGKILL, signal 9, gives 137, as a shell would report it.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The kernel hands out these figures only with the reaping, so they are kept now or
            // lost.
            cpuAtExit_ = timeOf(usage.ru_utime) + timeOf(usage.ru_stime);
            peakAtExit_ = usage.ru_maxrss;
            break;
        }
        if (done < 0 && errno != EINTR)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        QThread::msleep(5);
    }
    return exitCode_;
}

void ChildProcess::signal(int number) {
    // After the reaping the PID may belong to another process, so nothing is sent. Until then even
    // an ended child still holds its PID.
    if (!exitCode_)
        ::kill(pid_, number);
}

std::chrono::nanoseconds ChildProcess::cpuTime() const {
    return exitCode_ ? cpuAtExit_ : cpuTimeOf(pid_);
}

std::string ChildProcess::output() const {
    return readFile(scratch_ / "output");
}

std::string ChildProcess::errors() const {
    return readFile(scratch_ / "errors");
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The whole output is read again each round, so text written before the call counts too. The
    // search comes before the deadline check, so it happens at least once.
    while (output().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(10);
    }
    return true;
}

std::optional<std::string> runCommand(const std::vector<std::string>& argv,
                                      const std::map<std::string, std::string>& environment,
                                      std::chrono::milliseconds timeout) {
    ChildProcess child(argv, environment);
    const auto code = child.waitExit(timeout);
    // An empty optional also differs from 0, so a timeout gives nothing just like a failing exit
    // code. The destructor then kills the child that is still running.
    if (code != 0)
        return std::nullopt;
    return child.output();
}

int runInChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    // The child never returns into the test's code. Of the body's result only the low 8 bits reach
    // the wait status.
    if (pid == 0)
        _exit(body());
    int status = 0;
    // Waits without a time limit and starts again when a signal interrupts it. A result of -1
    // means that the fork or the wait failed, so it is not a wait status.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

} // namespace vemra::test
