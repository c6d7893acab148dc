/*
 * Starts the Plover binary as a child process, over two pipes or on a pseudo-terminal, and gathers
 * what it prints and how it ends. The sandbox binds a loopback UDP socket first, so its port can
 * go into the settings text, and a piped run empties that socket once the child has been reaped.
 * Settings and scripts must therefore be written before the child starts. The terminal class keeps
 * the bytes it reads in one growing buffer, which waiting searches forwards and finishing drains.
 * Both ways of starting share one exec helper, so both children get the same directory and locale.
 */
#include "plover_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

// Limit for one whole piped run, not for a single poll.
constexpr int kRunTimeoutMs = 30000;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs in the forked child only. It leaves by _exit, so a failed chdir or exec neither flushes
// stdio buffers copied from the test process nor runs its exit handlers; the parent then sees exit
// status 127.
[[noreturn]] void execPlover(const std::string& dir)
{
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("LC_ALL", "C.UTF-8", 1);
    execl(PLOVER_PATH, "Plover", static_cast<char*>(nullptr));
    _exit(127);
}

void fillStatus(PloverRun& run, int status)
{
    run.exited = WIFEXITED(status);
    run.exitStatus = run.exited ? WEXITSTATUS(status) : -1;
    run.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

PloverSandbox::PloverSandbox()
{
    // Writing to a child that has already ended must fail with EPIPE instead of killing the test
    // process. The setting is process-wide, and an ignored signal stays ignored across exec.
    signal(SIGPIPE, SIG_IGN);
    dir_ = folder_.path();

    socket_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname reads back below, so sandboxes
    // can exist side by side.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot bind the catcher");
    socklen_t length = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

PloverSandbox::~PloverSandbox()
{
    if (socket_ >= 0) close(socket_);
}

void PloverSandbox::writeFile(const std::string& name, std::string_view bytes) const
{
    std::ofstream file(dir_ + "/" + name, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PloverSandbox::standardIni(std::string_view networkLines, std::string_view moreSections) const
{
    return "[MARKER]\nNUM=2\n[MODEL1]\nACTION_NUM=3\n[MODEL2]\nACTION_NUM=2\n[MESSAGE]\nNUM=3\n[NETWORK]\nPORT=" +
           std::to_string(port_) + "\n" + std::string(networkLines) + std::string(moreSections);
}

std::vector<std::string> PloverSandbox::takeDatagrams() const
{
    std::vector<std::string> datagrams;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
    char buffer[65536];
    for (;;) {
        const ssize_t got = recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        // An empty queue gives -1 and ends the loop. A datagram of zero length gives 0 and is kept
        // as an empty string.
        if (got < 0) break;
        datagrams.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return datagrams;
}

PloverRun PloverSandbox::run(std::string_view input) const
{
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[0]);
        // If the child kept this write end, its own standard input would never reach end of file.
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        execPlover(dir_);
    }
    close(toChild[0]);
    // With this end still open in the parent, read would never return 0 and the loop would last
    // until the time-out.
    close(fromChild[1]);

    PloverRun run;
    std::size_t written = 0;
    int inFd = toChild[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool timedOut = false;
    for (;;) {
        pollfd fds[2] = {{fromChild[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        const int remaining = kRunTimeoutMs - static_cast<int>(secondsSince(start) * 1000);
        if (remaining <= 0) {
            timedOut = true;
            break;
        }
        // A time-out or an interrupted poll goes back to the top, where the remaining time is
        // worked out again.
        if (poll(fds, inFd >= 0 ? 2 : 1, remaining) <= 0) continue;
        // POLLERR means the child closed its input. The write then fails and the descriptor is
        // closed; otherwise poll would report it again at once, over and over.
        if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n <= 0) break;
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    if (inFd >= 0) close(inFd);
    close(fromChild[0]);
    // A run killed here comes back with exited false and termSignal 9, which is how a test tells a
    // hang from a normal end.
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    // Reaping comes before the datagrams are taken, so the child can send nothing more after the
    // collection.
    waitpid(pid, &status, 0);
    run.seconds = secondsSince(start);
    fillStatus(run, status);
    run.datagrams = takeDatagrams();
    return run;
}

// The child gets the terminal as its controlling terminal, so a typed byte 0x03 reaches it as
// SIGINT, as Ctrl+C does.
PloverTerminal::PloverTerminal(const PloverSandbox& sandbox)
{
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) execPlover(sandbox.dir());
}

PloverTerminal::~PloverTerminal()
{
    // finish() sets pid_ to -1 after reaping, so a process number that may have been reused is not
    // signalled.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
}

void PloverTerminal::readSome(int timeoutMs)
{
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0) return;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) seen_.append(buffer, static_cast<std::size_t>(n));
}

// Positions refer to the text without carriage returns. That text only grows at its end, so
// matchedUpTo_ stays valid between calls, and waiting twice for the same prompt needs two prompts.
bool PloverTerminal::waitFor(std::string_view text, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const std::string plain = output();
        const std::size_t at = plain.find(text, matchedUpTo_);
        if (at != std::string::npos) {
            matchedUpTo_ = at + text.size();
            return true;
        }
        const int remaining = timeoutMs - static_cast<int>(secondsSince(start) * 1000);
        if (remaining <= 0) return false;
        readSome(remaining);
    }
}

void PloverTerminal::type(std::string_view bytes)
{
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    (void)n;
}

// A terminal turns each line feed into CR LF by default; dropping the CR lets tests compare with
// the text as Plover wrote it.
std::string PloverTerminal::output() const
{
    std::string plain;
    for (char c : seen_)
        if (c != '\r') plain.push_back(c);
    return plain;
}

// Keeps reading between the checks, since a child blocked on a full terminal buffer could not end.
// The seconds and datagrams of the result keep their defaults.
PloverRun PloverTerminal::finish(int timeoutMs)
{
    PloverRun run;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (secondsSince(start) * 1000 > timeoutMs) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        readSome(50);
    }
    pid_ = -1;
    // Drain what the terminal still holds.
    for (int i = 0; i < 5; ++i) readSome(10);
    fillStatus(run, status);
    run.output = output();
    return run;
}
