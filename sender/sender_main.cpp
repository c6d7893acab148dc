#include "sender/sender.h"

#include <cstdio>

int senderMain(int, char**)
{
    std::printf("Plover: the sender is not built yet.\n");
    return 0;
}
