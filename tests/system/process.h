#pragma once
// Child processes for the end-to-end test: started with their own folder, environment,
// standard input and output files, waited for with a time limit, and always ended by id.
#include <sys/types.h>

#include <string>
#include <vector>

struct ChildOptions {
    std::string folder;                    // working folder; empty: the test's
    std::vector<std::string> environment;  // NAME=value entries added to the test's environment
    std::string stdinFile;                 // empty: /dev/null
    std::string outputFile;                // standard output and error; empty: /dev/null
    int extraFd = -1;                      // kept open in the child under the same number (e.g. -displayfd)
};

class Child {
public:
    Child() = default;
    ~Child();  // ends a child that still runs (SIGTERM, then SIGKILL) and reaps it
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool start(const std::vector<std::string>& argv, const ChildOptions& options);
    bool running();
    // The exit status (0..255), 128 + signal when a signal ended it, or -1 when it still runs
    // after timeoutMs milliseconds.
    int wait(int timeoutMs);
    void stop();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// Runs a shell command line to its end; returns its exit status.
int runShell(const std::string& command);
// Output of a shell command line (standard output only).
std::string shellOutput(const std::string& command);
std::string readWholeFile(const std::string& path);
bool writeWholeFile(const std::string& path, const std::string& bytes);
// Single-quoted for the shell.
std::string shellQuote(const std::string& text);
