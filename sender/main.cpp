#include "sender/sender.h"

int main(int argc, char** argv)
{
    return senderMain(argc, argv);
}
