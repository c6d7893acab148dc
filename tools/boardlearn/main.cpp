/*
 * Answers the version option, else returns boardLearnMain's result as exit code.
 */
#include "common/program_options.h"
#include "toolkit/cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (answerVersionOption(argc, argv, "boardlearn") == 0) return 0;
    return boardLearnMain(argsOf(argc, argv), std::cout, std::cerr);
}
