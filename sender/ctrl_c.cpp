#include "ctrl_c.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

std::atomic<bool> playbackActive{false};
std::atomic<bool> stopRequested{false};

static_assert(std::atomic<bool>::is_always_lock_free, "the flags are touched from a signal handler");

namespace {

// Only async-signal-safe calls in here: write, sigaction, raise.
extern "C" void onInterrupt(int)
{
    const int savedErrno = errno;
    if (playbackActive.load()) {
        static const char line[] = "Ctrl+C pressed\n";
        const ssize_t written = write(STDOUT_FILENO, line, sizeof line - 1);
        (void)written;
        stopRequested.store(true);
    } else {
        // Hand the signal back to the system: SIGINT is blocked while we run, so the raised
        // one is delivered with the default action as soon as we return.
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(SIGINT, &byDefault, nullptr);
        raise(SIGINT);
    }
    errno = savedErrno;
}

}  // namespace

void installCtrlCHandler()
{
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}
