/*
 * Answers the options that end a program before it starts work, by scanning argv and returning
 * either an exit code or -1 to carry on.
 */
#include "common/program_options.h"

#include <cstdio>
#include <cstring>

#ifndef KESTREL_VERSION
// A definition given by the build must be a quoted string, since kestrelVersion() returns it as a
// string_view.
#define KESTREL_VERSION "unknown"
#endif

std::string_view kestrelVersion() { return KESTREL_VERSION; }

int handleProgramOptions(int argc, char** argv, const ProgramUsage& usage)
{
    // Copied because %s needs a terminating NUL, which a string_view does not promise.
    const std::string program(usage.program);
    // The first match wins: "--version --help" prints the version. Unknown arguments are judged
    // only after the full scan, so "x --help" still prints the usage.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::printf("Usage: %s %s\n\n%s", program.c_str(), std::string(usage.synopsis).c_str(),
                        usage.description.c_str());
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("%s %s\n", program.c_str(), std::string(kestrelVersion()).c_str());
            std::fflush(stdout);
            return 0;
        }
    }
    if (!usage.takesOtherArguments && argc > 1) {
        std::fprintf(stderr, "%s: unknown argument '%s' (%s --help shows the usage)\n", program.c_str(), argv[1],
                     program.c_str());
        return 2;
    }
    return -1;
}

int answerVersionOption(int argc, char** argv, std::string_view program)
{
    // argc counts the program name, so 2 means one argument; testing it first keeps strcmp off a
    // null argv[1].
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) return -1;
    std::printf("%s %s\n", std::string(program).c_str(), std::string(kestrelVersion()).c_str());
    std::fflush(stdout);
    return 0;
}
