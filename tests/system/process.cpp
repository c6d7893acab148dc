/*
 * Starts programs by fork and exec, follows them by polling, and ends them with their process
 * group; small helpers run shell commands and move whole files. The polling step is also what
 * reaps a child and stores its status, so waiting and stopping both go through it.
 */
#include "process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

Child::~Child() { stop(); }

bool Child::start(const std::vector<std::string>& argv, const ChildOptions& options)
{
    // The pointers borrow argv's strings, and execvp needs the closing null.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        setpgid(0, 0);  // its own group, so a stop reaches whatever it starts
        // A failed setup ends the child with 126, a failed exec with 127. start has returned true
        // by then, so the caller learns of it from wait.
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
        for (const std::string& e : options.environment) putenv(const_cast<char*>(e.c_str()));
        int in = open(options.stdinFile.empty() ? "/dev/null" : options.stdinFile.c_str(), O_RDONLY);
        int out = open(options.outputFile.empty() ? "/dev/null" : options.outputFile.c_str(),
                       O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // An inherited pipe end left open here would keep its reader from seeing end of file.
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != options.extraFd) close(fd);
        execvp(args[0], args.data());
        _exit(127);
    }
    status_ = -1;
    return true;
}

bool Child::running()
{
    if (pid_ <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        // SIGTERM, 15, gives 143. The id is dropped next, because the system may reuse it once the
        // child is reaped.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid_ = -1;
        return false;
    }
    return r == 0;
}

int Child::wait(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A child already reaped returns its stored status at once.
    while (running()) {
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

void Child::stop()
{
    if (!running()) return;
    // The negative id reaches the whole group; the second call covers a child that has not yet
    // made its group.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (wait(3000) == -1 && pid_ > 0) {
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        wait(3000);
    }
}

int runShell(const std::string& command)
{
    int st = std::system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string shellOutput(const std::string& command)
{
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool writeWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f << bytes;
    return bool(f);
}

std::string shellQuote(const std::string& text)
{
    std::string q = "'";
    // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}
