/*
 * Answers the version option, else returns camParamMain's result as exit code.
 */
#include "common/program_options.h"
#include "toolkit/cli.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (answerVersionOption(argc, argv, "camparam") == 0) return 0;
    return camParamMain(argsOf(argc, argv), std::cout, std::cerr);
}
