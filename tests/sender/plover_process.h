#pragma once

// Runs the real Plover binary in a temporary directory of its own, with a UDP socket on
// 127.0.0.1 that catches what it sends.

#include <sys/types.h>

#include "temp_folder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PloverRun {
    bool exited = false;  // ended by exit (else by a signal)
    int exitStatus = -1;  // 0..255 when exited
    int termSignal = 0;   // when not exited
    std::string output;   // standard output, as UTF-8 text
    std::vector<std::string> datagrams;
    double seconds = 0;  // wall time of the run
};

class PloverSandbox {
public:
    PloverSandbox();
    ~PloverSandbox();
    PloverSandbox(const PloverSandbox&) = delete;
    PloverSandbox& operator=(const PloverSandbox&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& dir() const { return dir_; }

    void writeFile(const std::string& name, std::string_view bytes) const;

    // A Kestrel.ini with two markers (3 and 2 actions), 3 message bases, the catcher's port and
    // the given extra NETWORK lines (e.g. "MAXDATASIZE=100\n"); more sections may follow.
    std::string standardIni(std::string_view networkLines, std::string_view moreSections = "") const;

    // Runs Plover with the given standard input (closed after it) and returns what it did.
    PloverRun run(std::string_view input) const;

    // Datagrams caught so far, oldest first.
    std::vector<std::string> takeDatagrams() const;

private:
    TempFolder folder_{"plover-test-"};
    std::string dir_;
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

// Plover on a pseudo-terminal, for Ctrl+C.
class PloverTerminal {
public:
    explicit PloverTerminal(const PloverSandbox& sandbox);
    ~PloverTerminal();

    // Reads until the output after the last match contains text; false on time-out or end.
    bool waitFor(std::string_view text, int timeoutMs = 10000);
    void type(std::string_view bytes);
    // Waits for the process to end (killing it after timeoutMs); fills exited/status/signal.
    PloverRun finish(int timeoutMs = 10000);
    // Everything written so far, carriage returns removed.
    std::string output() const;

private:
    void readSome(int timeoutMs);
    pid_t pid_ = -1;
    int master_ = -1;
    std::string seen_;
    std::size_t matchedUpTo_ = 0;
};
