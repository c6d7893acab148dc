/*
 * Puts together the sender's help text and hands it, with the arguments, to handleProgramOptions,
 * whose result goes back to the caller unchanged. The text is built on each call because it names
 * the path buildSettingsPath gives.
 */
#include "sender/sender_options.h"

#include "common/program_options.h"
#include "common/settings.h"

int handleSenderOptions(int argc, char** argv)
{
    // The keys and defaults listed here repeat by hand what SenderConfig::read does (65535 is its
    // -1 cut to 16 bits, then 30 and 1), so a change there has to be made here too.
    const ProgramUsage usage{
        "Plover",
        "[--help] [--version]",
        "Plover, the operator's console of the rig: it asks for the host Kestrel runs on, then\n"
        "sends Kestrel's commands as UDP datagrams, composed through Japanese menus or played\n"
        "from a script file of pauses and command lines.\n"
        "\n"
        "The host answer is a name or an IPv4 address, or for several screens:\n"
        "  a comma-separated list (each entry a host or host:port; every command goes to each),\n"
        "  a multicast group such as 239.1.2.3 (viewers with [NETWORK] GROUP join it),\n"
        "  or a broadcast address.\n"
        "\n"
        "It reads Kestrel.ini from the current folder, here:\n"
        "  " +
            buildSettingsPath() +
            "\n"
            "The keys it reads:\n"
            "  [MARKER]  NUM          number of markers (required: Plover ends without it)\n"
            "  [MODELn]  ACTION_NUM   number of actions of marker n\n"
            "  [MESSAGE] NUM          number of text bases\n"
            "  [NETWORK] PORT         Kestrel's UDP port (65535 when missing)\n"
            "            MAXDATASIZE  longest command sent, bytes (30 when missing; -1: no limit)\n"
            "            TTL          hops of a multicast command (1 when missing)\n",
        false,
    };
    return handleProgramOptions(argc, argv, usage);
}
