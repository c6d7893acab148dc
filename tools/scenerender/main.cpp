/*
 * Passes the arguments and standard streams to sceneRenderMain, whose result becomes the exit
 * code.
 */
#include "toolkit/cli.h"

#include <iostream>

int main(int argc, char** argv) { return sceneRenderMain(argsOf(argc, argv), std::cout, std::cerr); }
