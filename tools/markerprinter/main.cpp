/*
 * Passes the arguments and standard streams to markerPrinterMain and returns its result.
 */
#include "toolkit/cli.h"

#include <iostream>

int main(int argc, char** argv) { return markerPrinterMain(argsOf(argc, argv), std::cout, std::cerr); }
