#pragma once

// The few command-line options both programs take before anything else: --help and --version.
// Everything else on the command line is left to the program.

#include <string>
#include <string_view>

// The rig's version, e.g. "1.0.0".
std::string_view kestrelVersion();

struct ProgramUsage {
    std::string_view program;   // "Kestrel"
    std::string_view synopsis;  // the Usage line after the program's name
    std::string description;    // what it does and where it reads Kestrel.ini, ends in "\n"
    bool takesOtherArguments;   // false: any other argument is refused
};

// With --help or -h: prints the usage to standard output and gives 0. With --version: prints
// "<program> <version>" and gives 0. An argument the program does not take: a line on standard
// error and 2. Otherwise -1: the program runs as usual.
int handleProgramOptions(int argc, char** argv, const ProgramUsage& usage);

// For the tools, whose own option parsing stays as it is: with --version as the only argument,
// prints "<program> <version>" and gives 0; otherwise -1.
int answerVersionOption(int argc, char** argv, std::string_view program);
