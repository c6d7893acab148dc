/*
 * Handles the command line first and starts the console only when that returns a negative status.
 */
#include "sender/sender.h"
#include "sender/sender_options.h"

int main(int argc, char** argv)
{
    if (const int status = handleSenderOptions(argc, argv); status >= 0) return status;
    return senderMain(argc, argv);
}
