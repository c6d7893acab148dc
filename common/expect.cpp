/*
 * Prints a broken expectation to stderr and ends the process without returning.
 */
#include "common/expect.h"

#include <cstdio>
#include <cstdlib>

bool kestrelExpectationsChecked()
{
#if defined(KESTREL_EXPECTATIONS)
    return true;
#else
    return false;
#endif
}

void kestrelExpectationBroken(const char* condition, const char* message, const char* file, int line)
{
    std::fprintf(stderr, "programming error: %s (expected %s) at %s:%d\n", message, condition, file, line);
    // abort() need not flush stdio, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}
