#include "toolkit/cli.h"

#include <iostream>

int main(int argc, char** argv) { return boardLearnMain(argsOf(argc, argv), std::cout, std::cerr); }
